-- What the Ardour sessions that export a test signal share.

-- A new stereo track, Thudmore, with the test signal as its first processor.
function signal_track ()
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Thudmore",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local source = ARDOUR.LuaAPI.new_luaproc (Session, "Thudmore Test Signal")
	assert (not source:isnil (), "the test signal processor did not load")
	assert (track:add_processor_by_index (source, 0, nil, true) == 0)
	return track
end

-- Exports frames 0 .. frames - 1 of the session, with the track's and the
-- master's panners out of the way, by the export preset into folder. True
-- when the export ran.
function export_exactly (track, frames, preset, folder)
	-- The stereo panner at its centre scales by (scale + 1) - scale, which is not
	-- exactly 1 in float; bypassed, each channel goes straight through.
	track:panner_shell ():set_bypassed (true)
	Session:master_out ():panner_shell ():set_bypassed (true)
	local export = Session:simple_export ()
	assert (export:set_preset (preset), "no export preset " .. preset)
	export:set_folder (folder)
	export:set_range (0, frames)
	return export:run_export ()
end
