-- A headless Ardour session, run by ardour7-lua with the dummy backend: a
-- stereo track with the test signal and Thudmore as its first two plug-ins,
-- the amount set, the session range exported as 32-bit float WAV. Prints
-- "interop KEY: VALUE" lines for ardour.sh to check.
local function env (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end
local frames = assert (math.tointeger (tonumber (env ("INTEROP_FRAMES"))))
local amount = assert (tonumber (env ("INTEROP_AMOUNT")))
local function report (key, value)
	print (string.format ("interop %s: %s", key, tostring (value)))
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
assert (create_session (env ("INTEROP_SESSION"), "interop", 48000), "no session")

-- What Ardour learnt about the plug-in from its scan.
local info = nil
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.type == ARDOUR.PluginType.LXVST and p.path == env ("INTEROP_PLUGIN_PATH") then
		info = p
	end
end
assert (info, "Ardour lists no Linux VST at " .. env ("INTEROP_PLUGIN_PATH"))
report ("name", info.name)
report ("maker", info.creator)
report ("unique ID", string.format ("0x%08x", tonumber (info.unique_id)))
report ("inputs", info.n_inputs:n_audio ())
report ("outputs", info.n_outputs:n_audio ())

dofile (env ("INTEROP_EXPORT_LUA"))
local track = signal_track ()
local thudmore = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.LXVST, "")
assert (not thudmore:isnil (), "Ardour could not instantiate Thudmore")
assert (track:add_processor_by_index (thudmore, 1, nil, true) == 0)
local insert = thudmore:to_insert ()
report ("parameters", insert:plugin (0):parameter_count ())
report ("streams", insert:input_streams ():n_audio () .. " in, " .. insert:output_streams ():n_audio () .. " out")

ARDOUR.LuaAPI.set_processor_param (thudmore, 0, amount)
report ("amount", string.format ("%.9g", ARDOUR.LuaAPI.get_processor_param (thudmore, 0)))

local exported = export_exactly (track, frames, env ("INTEROP_PRESET"), env ("INTEROP_EXPORT"))
report ("export", exported and "done" or "failed")
close_session ()
