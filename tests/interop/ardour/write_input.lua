-- Writes frames 0 .. INTEROP_FRAMES - 1 of the test signal as raw interleaved
-- float stereo to INTEROP_INPUT; run by ardour7-lua, whose Lua matches the DSP's.
ardour = ardour or function () end
dofile (assert (os.getenv ("INTEROP_SIGNAL_LUA")))
local frames = assert (math.tointeger (tonumber (os.getenv ("INTEROP_FRAMES"))))
local file = assert (io.open (assert (os.getenv ("INTEROP_INPUT")), "wb"))
for k = 0, frames - 1 do
	file:write (string.pack ("<ff", signal (1, k), signal (2, k)))
end
assert (file:close ())
