-- A headless Ardour session, run by ardour7-lua with the dummy backend, in
-- three runs. "save": a stereo track with Thudmore, found among the scanned
-- VST 3 plug-ins, its amount and power set and the session saved at once,
-- before any block could reach the plug-in. "reopen": the saved session
-- loaded afresh. "export": another session, a track with the test signal and
-- two Thudmores in series at two amounts, exported as 32-bit float WAV. Each
-- prints "vst3 KEY: VALUE" lines for ardour.sh to check.
local function env (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end
local function report (key, value)
	print (string.format ("vst3 %s: %s", key, tostring (value)))
end
local folder = env ("VST3_SESSION")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")

-- The plug-in's parameters as Ardour shows them, and their values.
local function parameters_of (proc)
	local plugin = proc:to_insert ():plugin (0)
	for i = 0, plugin:parameter_count () - 1 do
		local _, descriptor = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
		report ("parameter " .. i, string.format ("%s %.9g", plugin:parameter_label (i),
			ARDOUR.LuaAPI.get_processor_param (proc, i)))
	end
end

local function scanned ()
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.VST3 and p.name == "Thudmore" then
			return p
		end
	end
	assert (false, "Ardour lists no VST 3 Thudmore")
end

local phase = env ("VST3_PHASE")
if phase == "export" then
	local frames = assert (math.tointeger (tonumber (env ("VST3_FRAMES"))))
	assert (create_session (folder, "vst3", 48000), "no session")
	local info = scanned ()
	dofile (env ("VST3_EXPORT_LUA"))
	local track = signal_track ()
	for i, amount in ipairs ({ tonumber (env ("VST3_AMOUNT")), tonumber (env ("VST3_AMOUNT2")) }) do
		local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.VST3, "")
		assert (not proc:isnil (), "Ardour could not instantiate Thudmore")
		assert (track:add_processor_by_index (proc, i, nil, true) == 0)
		ARDOUR.LuaAPI.set_processor_param (proc, 0, amount)
	end
	local exported = export_exactly (track, frames, env ("VST3_PRESET"), env ("VST3_EXPORT"))
	report ("export", exported and "done" or "failed")
elseif phase == "save" then
	assert (create_session (folder, "vst3", 48000), "no session")
	local info = scanned ()
	report ("plug-in", info.name .. " by " .. info.creator .. ", " .. info.unique_id)
	report ("streams", info.n_inputs:n_audio () .. " in, " .. info.n_outputs:n_audio () .. " out")
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Thudmore",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "Ardour could not instantiate Thudmore")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0)
	ARDOUR.LuaAPI.set_processor_param (proc, 0, tonumber (env ("VST3_AMOUNT")))
	ARDOUR.LuaAPI.set_processor_param (proc, 1, 0)
	report ("saved", Session:save_state ("", false, false, false, false, false) == 0)
	parameters_of (proc)
else
	assert (load_session (folder, "vst3"), "the saved session did not load")
	local track = Session:route_by_name ("Thudmore")
	assert (not track:isnil (), "the reopened session has no track Thudmore")
	local proc = track:nth_plugin (0)
	assert (not proc:isnil (), "the track holds no plug-in")
	parameters_of (proc)
end
close_session ()
