-- Headless half of tools/ardour/check_presets.sh; see that script for how to run it.
--
--   ardour7-lua check_presets.lua FORMAT SESSION_DIR
--
-- Makes a scratch session with one stereo track and adds the plug-in in FORMAT (VST3 or LV2).
-- For each line of stdin, a preset's name, it looks the preset up by its label as Ardour's
-- preset menu does, and prints "preset: NAME" when Ardour has it, "not listed: NAME" when not.

io.stdout:setvbuf ("line")
local format, session_dir = arg[1], arg[2]
assert (format == "VST3" or format == "LV2", "FORMAT must be VST3 or LV2")

local plugin_name = "Vorn Lo-Fi Convolution Reverb Free Demo"

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the engine did not start")

local session = create_session (session_dir, "presets", 48000)
assert (session, "could not create a session in " .. session_dir)
local track = Session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()

local kind = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local processor = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, kind, "")
assert (not processor:isnil (), "no " .. format .. " plug-in " .. plugin_name)
assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "the plug-in was not added")
local insert = processor:to_insert ()
local plugin = insert:plugin (0)

for name in io.lines () do
	if plugin:preset_by_label (name) == nil then
		print ("not listed: " .. name)
	else
		print ("preset: " .. name)
	end
end

close_session ()
