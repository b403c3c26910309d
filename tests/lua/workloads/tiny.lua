-- tiny.lua - a great many calls far shorter than a microsecond each.
function add(a, b) return a + b end
function half(a) return a * 0.5 end

function churn(n)
  local s = 0
  for i = 1, n do s = half(add(s, i)) end
  return s
end

function main() local s = churn(200000) return s end
