-- The test signal. In Ardour this file is a Lua DSP processor placed before
-- the plug-in, since the headless tool has no audio import: while the
-- transport rolls, output frame k is signal (channel, k) for transport
-- position k, so exported frame k is the plug-in's answer to input frame k.
-- write_input.lua runs the same signal function outside Ardour to make the
-- raw input thudmore-host gets.
ardour {
	["type"]    = "dsp",
	name        = "Thudmore Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Thudmore tests",
	description = [[Hashed noise, a pure function of the transport position.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

-- Frame k, channel c (1 or 2): an integer hash of (k, c) scaled to [-2, 2)
-- with 24 significant bits, so every value is exact as a 32-bit float. Beyond
-- 1.0 on purpose: the sum and the clipper then see every range.
function signal (c, k)
	local x = (k * 2 + c) & 0xffffffff
	x = ((x ~ (x >> 16)) * 0x45d9f3b) & 0xffffffff
	x = ((x ~ (x >> 16)) * 0x45d9f3b) & 0xffffffff
	x = x ~ (x >> 16)
	return ((x >> 8) - 8388608) / 4194304
end

-- Ardour's audio thread, once per cycle. Silence while stopped, so the
-- plug-in's delay line holds only zeros when the export starts.
function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	for c = 1, 2 do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local k = start + i - 1
			out[i] = (rolling and k >= 0) and signal (c, k) or 0
		end
	end
end
