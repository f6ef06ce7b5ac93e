-- Headless half of tools/ardour/check_automation.sh; see that script for how to run it. It
-- expects the environment that script sets up: the plug-in's bundles on VST3_PATH / LV2_PATH
-- (VST3 scanned into Ardour's cache), the source script and the export preset in the
-- configuration folder.
--
--   ardour7-lua check_automation.lua FORMAT BLOCK SESSION_DIR OUT_DIR [warm-up]
--
-- FORMAT is VST3 or LV2, BLOCK the dummy backend's buffer size; with warm-up, one more
-- instance is made first and left on the track deactivated. Makes a 48 kHz session in
-- SESSION_DIR with one stereo track holding five seconds of clicks over noise (rendered by
-- the "Vorn Check Source" Lua processor and bounced to a region), then exports the session
-- range twice to 32-bit float WAV in OUT_DIR, each time through a fresh plug-in instance with
-- Reverb at 100 %:
--   plain.wav      Space 1 throughout;
--   automated.wav  Space automated as a step from 1 to 17 at exactly sample 96000 (2.0 s).

io.stdout:setvbuf ("line")
local format, block, session_dir, out_dir, warm_up = arg[1], tonumber (arg[2]), arg[3], arg[4], arg[5] == "warm-up"
assert (format == "VST3" or format == "LV2", "FORMAT must be VST3 or LV2")
assert (block and session_dir and out_dir, "usage: FORMAT BLOCK SESSION_DIR OUT_DIR")

local rate = 48000
local length = 5 * rate
local step = 96000
local plugin_name = "Vorn Lo-Fi Convolution Reverb Free Demo"
local preset = "5d0c2a8e-8d55-4c1b-9d0e-7a3f4c2b1e02" -- written by check_automation.sh
local spaces = 29 -- the last space index

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
backend:set_buffer_size (block)
assert (AudioEngine:start (false) == 0, "the engine did not start")
print (string.format ("engine: %s, %d Hz, block %d", AudioEngine:current_backend_name (),
                      math.floor (backend:sample_rate ()), backend:buffer_size ()))

local session = create_session (session_dir, "check", rate)
assert (session, "could not create a session in " .. session_dir)
print ("session block size:", Session:get_block_size ())

-- The test signal: the source processor on the track, bounced into a region on its playlist.
local track = Session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local source = ARDOUR.LuaAPI.new_luaproc (Session, "Vorn Check Source")
assert (not source:isnil (), "the Vorn Check Source script was not found")
track:add_processor_by_index (source, 0, nil, true)
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), source, true, "signal")
assert (not region:isnil (), "the bounce failed")
track:remove_processor (source, nil, true)
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)

-- The automation control of a parameter, by the end of its name ("reverb", "space").
local function control_of (insert, key)
	local automatable = insert:to_automatable ()
	local plugin = insert:plugin (0)
	for parameter in automatable:all_automatable_params ():iter () do
		local label
		if parameter:type () == ARDOUR.AutomationType.PluginAutomation then
			label = plugin:parameter_label (parameter:id ())
		else
			label = automatable:automation_control (parameter, false):name ()
		end
		if label:lower ():sub (-#key) == key then
			return automatable:automation_control (parameter, false):to_automationcontrol ()
		end
	end
	error ("no parameter " .. key)
end

-- VST3 parameters are normalised in Ardour, LV2 properties plain.
local function value (plain, top)
	if format == "VST3" then return plain / top end
	return plain
end

local function render (name, automate)
	local kind = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	-- In audio time, so that automation points sit at samples rather than on the beat grid.
	local processor = ARDOUR.LuaAPI.new_plugin_with_time_domain (Session, plugin_name, kind,
	                                                             Temporal.TimeDomain.AudioTime, "")
	assert (not processor:isnil (), "no " .. format .. " plug-in " .. plugin_name)
	assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "the plug-in was not added")
	local insert = processor:to_insert ()
	local reverb = control_of (insert, "reverb")
	local space = control_of (insert, "space")
	reverb:set_value (value (100, 100), PBD.GroupControlDisposition.NoGroup)
	space:set_value (value (1, spaces), PBD.GroupControlDisposition.NoGroup)

	if automate then
		local list = space:alist ()
		local from, to = value (1, spaces), value (17, spaces)
		list:add (Temporal.timepos_t (0), from, false, false)
		list:add (Temporal.timepos_t (step - 1), from, false, false)
		list:add (Temporal.timepos_t (step), to, false, false)
		list:add (Temporal.timepos_t (length), to, false, false)
		space:set_automation_state (ARDOUR.AutoState.Play)
		local points = {}
		for event in list:events ():iter () do
			points[#points + 1] = string.format ("%d:%.6f", event.when:samples (), event.value)
		end
		print (name .. " automation points: " .. table.concat (points, " "))
	end
	ARDOUR.LuaAPI.usleep (1500000) -- let the instance load its first space in real time

	local export = Session:simple_export ()
	export:set_folder (out_dir)
	export:set_name (name)
	export:set_range (0, length)
	assert (export:set_preset (preset), "export preset " .. preset .. " not found")
	assert (export:run_export (), "the export of " .. name .. " failed")
	print (string.format ("%s: reverb %.4f, space %.4f", name, reverb:get_value (), space:get_value ()))
	track:remove_processor (processor, nil, true)
end

if warm_up then
	-- An instance made first and left in place, deactivated, before the two that are measured.
	local kind = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local first = ARDOUR.LuaAPI.new_plugin_with_time_domain (Session, plugin_name, kind, Temporal.TimeDomain.AudioTime, "")
	assert (not first:isnil () and track:add_processor_by_index (first, 0, nil, true) == 0, "no warm-up instance")
	ARDOUR.LuaAPI.usleep (500000)
	first:deactivate ()
	print ("warm-up instance added and deactivated")
end
render ("plain", false)
render ("automated", true)
Session:save_state ("", false, false, false, false, false)
close_session ()
