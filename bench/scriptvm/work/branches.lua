local s = 0
for i = 1, 3000 do
  for k = 1, 1000 do
    if k > i then s = s + k else s = s - 1 end
  end
end
