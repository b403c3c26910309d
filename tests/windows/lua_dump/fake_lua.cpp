// fake_lua.cpp - a small stand-in for a Lua runtime DLL: the C functions kel's object dump
// calls, over tables, functions, userdata and threads kept in C++ containers, with a call
// that builds long reference chains. The raising functions abort, so a test fails loudly if
// the dump ever calls one. No call levels: lua_getstack always fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Each exported call works on the vector of Values in a State: it reads arguments by index or pops
// them, and pushes its results. Objects are known by raw pointer, made with new and never freed,
// so a pointer held in a Value stays good until the process ends. luaL_newstate comes first, since
// it makes the Global whose registry the main state and its coroutines share. fake_build_chain
// then hangs a chain in that registry, where a caller reaches it through the pseudo-index.
#define FAKE_API extern "C" __declspec(dllexport)

namespace {

// The order is fixed: lua_type returns these numbers as they are, and lua_typename uses them as an
// index, from kNil at 0 to kThread at 8.
enum Type { kNone = -1, kNil, kBoolean, kLight, kNumber, kString, kTable, kFunction, kUserdata, kThread };
constexpr int kRegistry = -1001000;  // the pseudo-index of 5.2 and later
// Tested in lua_checkstack alone; Push grows the vector without looking at it.
constexpr size_t kMaxSlots = 1000000;

struct Value {
  int type = kNil;
  double number = 0;              // booleans and numbers
  const void* pointer = nullptr;  // light userdata, interned strings, objects
  // Strings compare by address, which works because Intern gives equal bytes one address.
  bool operator==(const Value& o) const { return type == o.type && number == o.number && pointer == o.pointer; }
};
struct ValueHash {
  // The type is left out of the hash, so values of different types may share a bucket; operator==
  // tells them apart.
  size_t operator()(const Value& v) const {
    return std::hash<const void*>()(v.pointer) ^ std::hash<double>()(v.number);
  }
};

struct Table {
  // Pairs stay in insertion order and are never erased, so the positions kept in `where` remain
  // right and lua_next can walk by index.
  std::vector<std::pair<Value, Value>> pairs;
  std::unordered_map<Value, size_t, ValueHash> where;
  Table* meta = nullptr;
  void Set(const Value& k, const Value& v) {
    auto it = where.find(k);
    // Overwriting in place keeps the key's position, so a walk in progress neither skips nor
    // repeats it.
    if (it != where.end()) pairs[it->second].second = v;
    else {
      where.emplace(k, pairs.size());
      pairs.emplace_back(k, v);
    }
  }
  Value Get(const Value& k) const {
    auto it = where.find(k);
    return it == where.end() ? Value() : pairs[it->second].second;
  }
};
struct Function {
  std::vector<Value> upvalues;
};
struct Userdata {
  Table* meta = nullptr;
};
struct Global;
struct State {
  std::vector<Value> stack;
  Global* global;
};
struct Global {
  Table registry;
  State* main;
};

// Returns the address of the std::string object, not of its characters; lua_tolstring casts it
// back. The set's nodes don't move when it rehashes, so the address lasts.
const void* Intern(const char* s, size_t n) {
  static std::unordered_set<std::string> strings;
  return &*strings.emplace(s, n).first;
}
Value Of(int type, const void* p) { return Value{type, 0, p}; }
Value Str(const char* s) { return Of(kString, Intern(s, std::strlen(s))); }

// The reference may point into the stack, where a later push can move it, or to a static that the
// next such lookup overwrites. Negative indexes count from the top: with 3 slots, -1 is stack[2]
// and -3 is stack[0].
Value& At(State* L, int idx) {
  static Value registry, none;
  if (idx == kRegistry) return registry = Of(kTable, &L->global->registry);
  size_t n = L->stack.size();
  if (idx > 0) return size_t(idx) <= n ? L->stack[size_t(idx) - 1] : (none = Value{kNone});
  return L->stack[n - size_t(-idx)];
}
// The type is not looked at, so the index must name a table.
Table* TableAt(State* L, int idx) { return static_cast<Table*>(const_cast<void*>(At(L, idx).pointer)); }
void Push(State* L, const Value& v) { L->stack.push_back(v); }
Value Pop(State* L) {
  Value v = L->stack.back();
  L->stack.pop_back();
  return v;
}
// Being noreturn lets luaL_error, declared to return int, end without a return statement.
[[noreturn]] void Raise(const char* what) {
  std::printf("FAILED: the dump called %s, which raises\n", what);
  std::fflush(stdout);
  std::exit(3);
}

}  // namespace

using lua_State = State;

FAKE_API lua_State* luaL_newstate() {
  Global* g = new Global;
  g->main = new State{{}, g};
  // Registry slots 1 and 2 hold the main thread and the globals table, as in Lua 5.2.
  g->registry.Set(Value{kNumber, 1}, Of(kThread, g->main));
  g->registry.Set(Value{kNumber, 2}, Of(kTable, new Table));
  return g->main;
}
FAKE_API void lua_close(lua_State*) {}  // kept: the process ends soon
FAKE_API void luaL_checkstack(lua_State*, int, const char*) { Raise("luaL_checkstack"); }
FAKE_API int luaL_error(lua_State*, const char*, ...) { Raise("luaL_error"); }
// Reserves nothing and only answers: with 999990 values on the stack, 10 more fit and 11 don't.
FAKE_API int lua_checkstack(lua_State* L, int n) { return L->stack.size() + size_t(n) <= kMaxSlots; }
FAKE_API int lua_gettop(lua_State* L) { return int(L->stack.size()); }
FAKE_API void lua_settop(lua_State* L, int idx) {
  // A negative index names the new top: with 5 slots, -3 adds -2 and leaves 3. The unsigned sum
  // wraps to the right size. Slots gained by growing are nil.
  L->stack.resize(idx >= 0 ? size_t(idx) : L->stack.size() + size_t(idx + 1));
}
FAKE_API void lua_pushvalue(lua_State* L, int idx) { Push(L, At(L, idx)); }
FAKE_API void lua_pushnil(lua_State* L) { Push(L, Value()); }
FAKE_API void lua_pushboolean(lua_State* L, int b) { Push(L, Value{kBoolean, b ? 1.0 : 0.0}); }
FAKE_API void lua_pushlstring(lua_State* L, const char* s, size_t n) { Push(L, Of(kString, Intern(s, n))); }
FAKE_API void lua_pushlightuserdata(lua_State* L, void* p) { Push(L, Of(kLight, p)); }
// Returns 1 only for the main state; a coroutine has the same Global but is not its `main`.
FAKE_API int lua_pushthread(lua_State* L) {
  Push(L, Of(kThread, L));
  return L == L->global->main;
}
FAKE_API int lua_type(lua_State* L, int idx) { return At(L, idx).type; }
FAKE_API const char* lua_typename(lua_State*, int t) {
  static const char* const names[] = {"nil",   "boolean",  "userdata", "number", "string",
                                      "table", "function", "userdata", "thread"};
  return t >= 0 && t <= 8 ? names[t] : "no value";
}
FAKE_API const void* lua_topointer(lua_State* L, int idx) { return At(L, idx).pointer; }
FAKE_API lua_State* lua_tothread(lua_State* L, int idx) {
  const Value& v = At(L, idx);
  return v.type == kThread ? static_cast<State*>(const_cast<void*>(v.pointer)) : nullptr;
}
FAKE_API int lua_isstring(lua_State* L, int idx) { return At(L, idx).type == kString || At(L, idx).type == kNumber; }
FAKE_API const char* lua_tolstring(lua_State* L, int idx, size_t* n) {
  const Value& v = At(L, idx);
  // A number gives null, though lua_isstring accepts it, because nothing is converted here; *n is
  // then left unwritten.
  if (v.type != kString) return nullptr;
  const std::string* s = static_cast<const std::string*>(v.pointer);
  if (n) *n = s->size();
  return s->c_str();
}
FAKE_API int lua_toboolean(lua_State* L, int idx) {
  const Value& v = At(L, idx);
  // Only nil and false count as false; the number 0 is true.
  return !(v.type == kNil || (v.type == kBoolean && v.number == 0));
}
FAKE_API double lua_tonumberx(lua_State* L, int idx, int* ok) {
  if (ok) *ok = At(L, idx).type == kNumber;
  return At(L, idx).number;
}
FAKE_API void lua_createtable(lua_State* L, int, int) { Push(L, Of(kTable, new Table)); }
FAKE_API void lua_setfield(lua_State* L, int idx, const char* k) {
  // Find the table before popping: with the table and the value on top, -2 names the table only
  // while the value is still there.
  Table* t = TableAt(L, idx);
  t->Set(Str(k), Pop(L));
}
FAKE_API void lua_rawget(lua_State* L, int idx) {
  // The table is looked up while the key is still on the stack; the result then takes the key's
  // place, so the height doesn't change.
  Table* t = TableAt(L, idx);
  Push(L, t->Get(Pop(L)));
}
FAKE_API void lua_rawgetp(lua_State* L, int idx, const void* p) { Push(L, TableAt(L, idx)->Get(Of(kLight, p))); }
FAKE_API void lua_rawsetp(lua_State* L, int idx, const void* p) {
  Table* t = TableAt(L, idx);
  t->Set(Of(kLight, p), Pop(L));
}
FAKE_API void lua_getuservalue(lua_State* L, int) { Push(L, Value()); }
FAKE_API int lua_next(lua_State* L, int idx) {
  Table* t = TableAt(L, idx);
  Value key = Pop(L);
  // A nil key starts the walk, and another key must be one the table holds. With two pairs, nil
  // gives position 0, the first key 1, and the second 2, which ends the walk with the key popped
  // and nothing pushed.
  size_t at = key.type == kNil ? 0 : t->where.at(key) + 1;
  if (at >= t->pairs.size()) return 0;
  Push(L, t->pairs[at].first);
  Push(L, t->pairs[at].second);
  return 1;
}
FAKE_API int lua_getmetatable(lua_State* L, int idx) {
  const Value& v = At(L, idx);
  Table* meta = v.type == kTable      ? static_cast<const Table*>(v.pointer)->meta
                : v.type == kUserdata ? static_cast<const Userdata*>(v.pointer)->meta
                                      : nullptr;
  // Nothing is pushed when there is no metatable, so the caller pops only after a 1.
  if (!meta) return 0;
  Push(L, Of(kTable, meta));
  return 1;
}
FAKE_API const char* lua_getupvalue(lua_State* L, int idx, int n) {
  const Value& v = At(L, idx);
  if (v.type != kFunction) return nullptr;
  const Function* f = static_cast<const Function*>(v.pointer);
  // Upvalues count from 1, and null past the last one, with nothing pushed, lets a caller loop
  // until it ends.
  if (n < 1 || size_t(n) > f->upvalues.size()) return nullptr;
  Push(L, f->upvalues[size_t(n) - 1]);
  return "up";
}
FAKE_API int lua_getstack(lua_State*, int, void*) { return 0; }
FAKE_API int lua_getinfo(lua_State*, const char*, void*) { return 0; }
FAKE_API const char* lua_getlocal(lua_State*, const void*, int) { return nullptr; }
FAKE_API void lua_sethook(lua_State*, void*, int, int) {}
FAKE_API int lua_gc(lua_State*, int, int) { return 0; }

// Builds a chain of `links` objects under the registry field "root": 0 metatables, 1 table
// fields, 2 function upvalues, 3 coroutines holding the previous one in their stack,
// 4 userdata whose metatable holds the previous one.
FAKE_API void fake_build_chain(lua_State* L, int kind, int links) {
  // The chain grows from its far end: for kind 1 and 3 links, the first table is empty, the second
  // points to it, the third to the second, and "root" gets the third. With 0 links "root" is nil.
  Value prev;
  for (int i = 0; i < links; ++i) {
    Value next;
    switch (kind) {
      case 0: {
        Table* t = new Table;
        if (prev.type == kTable) t->meta = static_cast<Table*>(const_cast<void*>(prev.pointer));
        next = Of(kTable, t);
        break;
      }
      case 1: {
        Table* t = new Table;
        if (prev.type != kNil) t->Set(Str("next"), prev);
        next = Of(kTable, t);
        break;
      }
      case 2: {
        Function* f = new Function;
        if (prev.type != kNil) f->upvalues.push_back(prev);
        next = Of(kFunction, f);
        break;
      }
      case 3: {
        // The coroutine takes the caller's Global, so registry lookups through it reach the same
        // table.
        State* co = new State{{}, L->global};
        if (prev.type != kNil) co->stack.push_back(prev);
        next = Of(kThread, co);
        break;
      }
      default: {
        Userdata* u = new Userdata;
        // Each link here makes two objects, the userdata and its own metatable, and the reference
        // runs through both.
        u->meta = new Table;
        if (prev.type != kNil) u->meta->Set(Str("next"), prev);
        next = Of(kUserdata, u);
        break;
      }
    }
    prev = next;
  }
  L->global->registry.Set(Str("root"), prev);
}
