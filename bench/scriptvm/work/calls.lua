local t = 'Датчик дыма в коридоре второго этажа'
local d = 0
for i = 1, 1000000 do
  d = d + #string.sub(t, 1, 6) + #string.sub(t, 8, 10) + #string.sub(t, -5)
end
