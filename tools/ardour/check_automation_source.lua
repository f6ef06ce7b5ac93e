ardour {
	["type"]    = "dsp",
	name        = "Vorn Check Source",
	category    = "Utility",
	license     = "MIT",
	author      = "Ostrel",
	description = [[Test signal for tools/ardour/check_automation.sh: replaces its input with a click every 0.25 s (alternating polarity, the right channel 3 ms late) over quiet white noise from a fixed seed; the same samples on every run.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local n = 0          -- samples produced so far
local seed = 12345   -- linear congruential generator state

function dsp_init (r)
	rate = r
end

local function noise ()
	seed = (seed * 1103515245 + 12345) % 2147483648
	return seed / 1073741824.0 - 1.0
end

function dsp_run (ins, outs, n_samples)
	local period = math.floor (rate / 4)
	local lag = math.floor (rate * 0.003)
	local l = outs[1]:array ()
	local r = outs[2]:array ()
	for i = 1, n_samples do
		local k = n + i - 1
		local vl = 0.02 * noise ()
		local vr = 0.02 * noise ()
		if k % period == 0 then
			vl = vl + ((k // period) % 2 == 0 and 0.7 or -0.7)
		end
		if k >= lag and (k - lag) % period == 0 then
			vr = vr + (((k - lag) // period) % 2 == 0 and 0.6 or -0.6)
		end
		l[i] = vl
		r[i] = vr
	end
	n = n + n_samples
end
