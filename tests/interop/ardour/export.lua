-- What the Ardour sessions that export share: exports frames 0 .. frames - 1
-- of the session, with the track's and the master's panners out of the way,
-- by the export preset into folder. True when the export ran.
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
