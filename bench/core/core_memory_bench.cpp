// core_memory_bench.cpp - memory per pushed node and per registered sample, through
// libkel.so's exports, measured as the growth of the heap in use (mallinfo2) on the shapes a
// large game has.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "game_names.h"
#include "kel_library.h"
#include "kel_start.h"

namespace {
// Divides the growth of the heap by the number of nodes or samples a batch of calls is meant to
// add. main pushes a list of names once as a warm-up, then lets three builders drive the same push
// and pop pointers, and registers samples last. The batches share one engine and one heap, so each
// baseline is read just before its batch and includes what earlier ones left.
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  // Large blocks that malloc maps directly are missing from uordblks; without hblkhd, a big table
  // could grow unseen.
  return m.uordblks + m.hblkhd;
}
}  // namespace

int main() {
  KelLibrary kel(KEL_LIBRARY_PATH);
  auto push = kel.Get<void (*)(const char*)>("KELEnginePushSample");
  auto pop = kel.Get<void (*)()>("KELEnginePopSample");
  auto registerSample = kel.Get<void (*)(const char*, const char*)>("RegisterSample");
  if (!StartEngineSampling(kel)) return 2;

  std::vector<std::string> names = GameNames(100000);
  // Every name is known before the nodes are counted: only nodes are measured.
  push("Warm");
  for (const std::string& n : names) {
    push(n.c_str());
    pop();
  }
  pop();

  struct Shape {
    const char* name;
    size_t nodes;
    // The lambdas capture nothing, so they convert to this plain pointer, which also fixes their
    // auto parameters.
    void (*build)(void (*)(const char*), void (*)(), const std::vector<std::string>&);
  };
  const Shape shapes[] = {
      {"calls 100 x 100 x 10 deep", 100 + 10000 + 100000,
       [](auto push, auto pop, const std::vector<std::string>& n) {
         push("Calls");
         for (int a = 0; a < 100; ++a) {
           // The three levels use names 0-99, 100-199 and 200-209, so no name recurs along a path.
           push(n[a].c_str());
           for (int b = 0; b < 100; ++b) {
             push(n[100 + b].c_str());
             for (int c = 0; c < 10; ++c) {
               push(n[200 + c].c_str());
               pop();
             }
             pop();
           }
           pop();
         }
         pop();
       }},
      {"100,000 callees of one caller", 100000,
       [](auto push, auto pop, const std::vector<std::string>& n) {
         push("Dispatch");
         for (const std::string& s : n) {
           push(s.c_str());
           pop();
         }
         pop();
       }},
      {"recursion chains, 10 x 10,000 deep", 100000,
       [](auto push, auto pop, const std::vector<std::string>& n) {
         for (int chain = 0; chain < 10; ++chain) {
           push(n[50000 + chain].c_str());
           for (int d = 0; d < 10000; ++d) push(n[d % 1000].c_str());
           // One pop more than the inner pushes: 10,001 in all, the last closing the chain's head.
           for (int d = 0; d <= 10000; ++d) pop();
         }
       }},
  };
  for (const Shape& s : shapes) {
    size_t before = HeapInUse();
    s.build(push, pop, names);
    // Growth of 9,600,000 bytes over 100,000 nodes gives 96, exactly the limit.
    double per = double(HeapInUse() - before) / double(s.nodes);
    std::printf("%-40s %8.1f bytes per node\n", s.name, per);
    Goal((std::string("memory per pushed node, ") + s.name).c_str(), per, "<=", 96);
  }

  // Built before the baseline is read, so these strings' own heap blocks stay out of the result.
  std::vector<std::string> registered(100000);
  char text[64];
  for (size_t i = 0; i < registered.size(); ++i) {
    std::snprintf(text, sizeof text, "Game.Jobs.Registered%05zu.Execute", i);
    registered[i] = text;
  }
  // The shared parent is registered ahead of the baseline, leaving only its children in the
  // growth.
  registerSample("Game.Jobs", nullptr);
  size_t before = HeapInUse();
  for (const std::string& r : registered) registerSample(r.c_str(), "Game.Jobs");
  double per = double(HeapInUse() - before) / double(registered.size());
  std::printf("%-40s %8.1f bytes per sample (names of %zu characters)\n", "registered samples", per,
              registered[0].size());
  Goal("memory per registered sample", per, "<=", 160);
  return 0;
}
