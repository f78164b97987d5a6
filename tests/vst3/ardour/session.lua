-- A headless Ardour session with the VST 3 edition, run by ardour7-lua with
-- the dummy backend, in one of four phases (VST3_PHASE):
--   export   a stereo track with the test signal, then one Thudmore per
--            amount in VST3_AMOUNTS, in series; VST3_AUTOMATION ("FRAME=VALUE
--            ..."), if set, steps the first one's amount at those frames;
--            frames 0 .. VST3_FRAMES - 1 exported as 32-bit float WAV
--   save     the same track with one Thudmore, its amount set to VST3_AMOUNT
--            and its power off with the engine stopped, so that no cycle
--            runs before the save
--   reopen   the saved session loaded afresh, then exported
--   presets  one Thudmore with its power off; the factory presets Ardour
--            finds by each label in VST3_PRESETS (comma-separated), then the
--            one labelled VST3_CHOOSE loaded, the track exported, and the
--            parameters as Ardour then shows them
-- Prints "vst3 KEY: VALUE" lines for ardour.sh to check.
local function env (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end
local function report (key, value)
	print (string.format ("vst3 %s: %s", key, tostring (value)))
end
local phase = env ("VST3_PHASE")
local folder = env ("VST3_SESSION")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")

-- What Ardour learnt about the plug-in from its scan.
local function scanned ()
	local info = nil
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.VST3 and p.path == env ("VST3_MODULE") then
			info = p
		end
	end
	assert (info, "Ardour lists no VST 3 plug-in at " .. env ("VST3_MODULE"))
	report ("scan", string.format ("%s by %s, %s, %s, %d in, %d out", info.name, info.creator,
		info.category, info.unique_id, info.n_inputs:n_audio (), info.n_outputs:n_audio ()))
	return info
end

-- Each parameter as Ardour shows it, and its value now.
local function parameters (proc)
	local plugin = proc:to_insert ():plugin (0)
	for j = 0, plugin:parameter_count () - 1 do
		local _, args = plugin:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
		local pd = args[2]
		report ("parameter " .. j, string.format ("%s %g..%g default %g%s = %.9g",
			plugin:parameter_label (j), pd.lower, pd.upper, pd.normal,
			pd.toggled and " toggled" or "",
			ARDOUR.LuaAPI.get_processor_param (proc, j)))
	end
end

dofile (env ("VST3_EXPORT_LUA"))

local function insert (track, info, index)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "Ardour could not instantiate Thudmore")
	assert (track:add_processor_by_index (proc, index, nil, true) == 0)
	return proc
end

local function export (track)
	local frames = assert (math.tointeger (tonumber (env ("VST3_FRAMES"))))
	local done = export_exactly (track, frames, env ("VST3_PRESET"), env ("VST3_EXPORT"))
	report ("export", done and "done" or "failed")
end

-- Steps of the amount (parameter 0), each value from its frame on.
local function automate (proc, steps)
	local al, cl = ARDOUR.LuaAPI.plugin_automation (proc, 0)
	assert (not al:isnil (), "no automation list for the amount")
	cl:set_interpolation (Evoral.InterpolationStyle.Discrete)
	for frame, value in steps:gmatch ("(%d+)=([%d.]+)") do
		cl:add (Temporal.timepos_t (tonumber (frame)), tonumber (value), false, false)
	end
	local control = proc:to_insert ():to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
	control:set_automation_state (ARDOUR.AutoState.Play)
	-- As Ardour holds them, which may differ: its lists keep time in beats.
	local held = {}
	for ev in cl:events ():iter () do
		held[#held + 1] = string.format ("%d=%g", ev.when:samples (), ev.value)
	end
	report ("automation", table.concat (held, " "))
end

if phase == "export" then
	assert (create_session (folder, "vst3", 48000), "no session")
	local info = scanned ()
	local track = signal_track ()
	local first = nil
	local index = 1
	for amount in env ("VST3_AMOUNTS"):gmatch ("%S+") do
		local proc = insert (track, info, index)
		ARDOUR.LuaAPI.set_processor_param (proc, 0, tonumber (amount))
		first = first or proc
		index = index + 1
	end
	parameters (first)
	local steps = os.getenv ("VST3_AUTOMATION")
	if steps then
		automate (first, steps)
	end
	export (track)
elseif phase == "save" then
	assert (create_session (folder, "vst3", 48000), "no session")
	local info = scanned ()
	local proc = insert (signal_track (), info, 1)
	AudioEngine:stop (false)
	ARDOUR.LuaAPI.set_processor_param (proc, 0, tonumber (env ("VST3_AMOUNT")))
	ARDOUR.LuaAPI.set_processor_param (proc, 1, 0)
	parameters (proc)
	report ("saved", Session:save_state ("", false, false, false, false, false) == 0)
elseif phase == "presets" then
	assert (create_session (folder, "vst3", 48000), "no session")
	local info = scanned ()
	local track = signal_track ()
	local proc = insert (track, info, 1)
	ARDOUR.LuaAPI.set_processor_param (proc, 1, 0)
	local plugin = proc:to_insert ():plugin (0)
	for label in env ("VST3_PRESETS"):gmatch ("[^,]+") do
		local preset = plugin:preset_by_label (label)
		report ("preset " .. label, preset and preset.uri or "none")
	end
	local chosen = plugin:preset_by_label (env ("VST3_CHOOSE"))
	assert (chosen, "no preset " .. env ("VST3_CHOOSE"))
	report ("loaded", plugin:load_preset (chosen))
	export (track)
	-- Ardour's controls follow from the blocks played since.
	parameters (proc)
else
	assert (load_session (folder, "vst3"), "the saved session did not load")
	local track = Session:route_by_name ("Thudmore")
	assert (not track:isnil (), "the reopened session has no track Thudmore")
	parameters (track:nth_plugin (1))
	export (track)
end
close_session ()
