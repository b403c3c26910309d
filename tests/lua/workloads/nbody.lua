-- nbody.lua - CPU-bound: five bodies under gravity, stepped many times. Nearly all the time
-- is spent in advance, which calls only math.sqrt (a C function).
local sqrt = math.sqrt

local function body(x, y, z, vx, vy, vz, mass)
  return { x = x, y = y, z = z, vx = vx, vy = vy, vz = vz, mass = mass }
end

bodies = {
  body(0, 0, 0, 0, 0, 0, 39.47),
  body(4.84, -1.16, -0.10, 0.61, 2.81, -0.02, 0.037),
  body(8.34, 4.12, -0.40, -1.01, 1.82, 0.008, 0.011),
  body(12.89, -15.11, -0.22, 1.08, 0.87, -0.01, 0.0017),
  body(15.37, -25.91, 0.17, 0.97, 0.59, -0.03, 0.002),
}

function advance(bs, dt)
  local n = #bs
  for i = 1, n do
    local bi = bs[i]
    for j = i + 1, n do
      local bj = bs[j]
      local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local mi, mj = bi.mass * mag, bj.mass * mag
      bi.vx, bi.vy, bi.vz = bi.vx - dx * mj, bi.vy - dy * mj, bi.vz - dz * mj
      bj.vx, bj.vy, bj.vz = bj.vx + dx * mi, bj.vy + dy * mi, bj.vz + dz * mi
    end
  end
  for i = 1, n do
    local b = bs[i]
    b.x, b.y, b.z = b.x + dt * b.vx, b.y + dt * b.vy, b.z + dt * b.vz
  end
end

function energy(bs)
  local e, n = 0, #bs
  for i = 1, n do
    local bi = bs[i]
    e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
    for j = i + 1, n do
      local bj = bs[j]
      local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
      e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end

function steps(n) for s = 1, n do advance(bodies, 0.01) end end

function main()
  steps(20000)
  local e = energy(bodies)
  return e
end
