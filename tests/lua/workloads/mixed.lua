-- mixed.lua - a little of everything a game script does: recursion, methods, errors caught
-- by pcall, string building and sorting with a Lua comparator, a coroutine generator,
-- varargs and tail calls. Deterministic, so two runs make the same calls. Every function
-- that ends a call path does a few microseconds of work, so no node is an empty leaf.
function busy(n) local s = 0 for i = 1, n do s = s + i % 7 end return s end
function fib(n) if n < 2 then return n + busy(100) * 0 end return fib(n - 1) + fib(n - 2) end

Account = {}
Account.__index = Account
function Account.new(balance) busy(100) return setmetatable({ balance = balance }, Account) end
function Account:deposit(v) self.balance = self.balance + v end
function Account:withdraw(v)
  if v > self.balance then error("insufficient funds") end
  self.balance = self.balance - v
end
function bank(n)
  local a
  for i = 1, n do
    if i % 10 == 1 then a = Account.new(i) end
    a:deposit(i)
    pcall(a.withdraw, a, i * 3)
  end
  return a.balance
end

function words(n)
  local t = {}
  for i = 1, n do t[#t + 1] = string.format("w%05d", (i * 7919) % n) end
  table.sort(t, function(x, y) return x > y end)
  return table.concat(t, ",")
end

function gen(n) busy(100) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end
function drain(n) local s = 0 for k = 1, 10 do for v in gen(n) do s = s + v end end return s end

function sum(...) local s = 0 for i = 1, select("#", ...) do s = s + select(i, ...) end return s end
function tailsum(n, acc) if n == 0 then return acc + busy(200) end return tailsum(n - 1, acc + n) end

function main()
  fib(16)
  bank(500)
  words(2000)
  drain(100)
  for i = 1, 200 do sum(i, i, i) end
  tailsum(40, 0)
end
