-- game.lua - the scripted part of the demo game: entities, quests and particles, one update per frame.

world = { entities = {}, quests = {}, cache = setmetatable({}, { __mode = "k" }) }

local function make_entity(i)
  return { id = i, hp = 100, pos = { x = i, y = 0 }, tags = { "npc", i % 2 == 0 and "friendly" or "hostile" } }
end

for i = 1, 40 do world.entities[i] = make_entity(i) end
for q = 1, 5 do world.quests[q] = { name = "quest" .. q, step = 0, reward = function() return q * 100 end } end

-- Each level of the plan weighs its options, then looks one step further.
local function plan(depth, seed)
  local best = 0
  for i = 1, 400 do best = math.max(best, (seed * i) % 97) end
  if depth == 0 then return best end
  return best + plan(depth - 1, seed + 1)
end

function score_quest(q)
  local quest = world.quests[q]
  quest.step = quest.step + 1
  return plan(2 + q % 3, q) + quest.reward()
end

function update_quests(frame)
  local total = 0
  for q = 1, #world.quests do total = total + score_quest(q) end
  return total
end

function move_entities(dt)
  for _, e in ipairs(world.entities) do
    e.pos.x = e.pos.x + dt
    e.pos.y = math.sin(e.pos.x)
  end
end

function emit_particles(n)
  local particles = {}
  for i = 1, n do particles[i] = { i, i * 2, i * 3 } end
  world.cache[particles] = true
  return #particles
end

function update(frame)
  move_entities(1 / 60)
  update_quests(frame)
  emit_particles(100 + frame % 50)
end
