-- pandoc filter: the README as the downloads' plain-text read-me. Titles
-- underlined, pictures and what only a source tree has (the pictures'
-- section, building, the pointer for engineers) left out, the licence and
-- changelog by the names they have in a download.
local version = PANDOC_STATE and os.getenv("THUDMORE_VERSION") or ""
local left_out = { ["Pictures of the sound"] = true, ["Building from source"] = true }
local in_download = { ["LICENSE"] = "LICENSE.txt", ["CHANGELOG.md"] = "CHANGELOG.txt" }

local function underlined(text, mark)
  return pandoc.RawBlock("plain", text .. "\n" .. string.rep(mark, utf8.len(text)))
end

function Pandoc(doc)
  local blocks, skipping = {}, false
  for _, b in ipairs(doc.blocks) do
    if b.t == "Header" then
      local title = pandoc.utils.stringify(b)
      skipping = left_out[title] or false
      if not skipping then
        if b.level == 1 then
          table.insert(blocks, underlined(title .. " " .. version, "="))
        else
          table.insert(blocks, underlined(title, "-"))
        end
      end
    elseif not skipping then
      local text = pandoc.utils.stringify(b)
      local only_image = b.t == "Para" and #b.content == 1 and b.content[1].t == "Image"
      if not only_image and not text:match("^Working on Thudmore's code%?") then
        table.insert(blocks, b)
      end
    end
  end
  table.insert(blocks, pandoc.read("Thudmore " .. version .. ", Copyright (c) 2026 Orvelle. " ..
    "MIT licence: LICENSE.txt. What changed in each version: CHANGELOG.txt.").blocks[1])
  return pandoc.Pandoc(blocks, doc.meta)
end

function Link(l)
  local name = in_download[l.target]
  if name then return pandoc.Str(name) end
  return l.content
end
