local d = 0
for i = 1, 1000000 do
  local t = 'Зона ' .. tostring(i) .. ': тревога'
  d = d + #t
end
