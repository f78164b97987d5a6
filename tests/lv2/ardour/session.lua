-- A headless Ardour session, run by ardour7-lua with the dummy backend, in two
-- runs. "save": a stereo track with Thudmore, found by its URI, the amount
-- set, the session saved. "reopen": the saved session loaded afresh. Each
-- prints "lv2 KEY: VALUE" lines for ardour.sh to check.
local function env (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end
local function report (key, value)
	print (string.format ("lv2 %s: %s", key, tostring (value)))
end
local uri = env ("LV2_URI")
local folder = env ("LV2_SESSION")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")

-- The plug-in's amount, parameter 0 of the first plug-in on the track.
local function amount_of (track)
	local proc = track:nth_plugin (0)
	assert (not proc:isnil (), "the track holds no plug-in")
	local plugin = proc:to_insert ():plugin (0)
	report ("plug-in", plugin:unique_id () .. " " .. plugin:name ())
	report ("amount", string.format ("%.9g", ARDOUR.LuaAPI.get_processor_param (proc, 0)))
end

if env ("LV2_PHASE") == "save" then
	assert (create_session (folder, "lv2", 48000), "no session")
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Thudmore",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
	assert (not proc:isnil (), "Ardour could not instantiate " .. uri)
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0)
	ARDOUR.LuaAPI.set_processor_param (proc, 0, tonumber (env ("LV2_AMOUNT")))
	amount_of (track)
	report ("saved", Session:save_state ("", false, false, false, false, false) == 0)
else
	assert (load_session (folder, "lv2"), "the saved session did not load")
	local track = Session:route_by_name ("Thudmore")
	assert (not track:isnil (), "the reopened session has no track Thudmore")
	amount_of (track)
end
close_session ()
