/*
 * Turns the command line into one Arguments value that the rest of the program can act on, or
 * stops at the first mistake through failUsage, which is relied on not to return. The first word
 * picks the command, then a single loop reads the options and notes their names in a list. After
 * the loop that list is checked against what the command takes, a preset is merged with the
 * settings that change it, and the plug-in module is chosen. Files are looked up here, but no
 * module is loaded.
 */
#include "Arguments.h"

#include "Failure.h"
#include "Presets.h"

#include <utility>

namespace vorn
{
namespace
{
// Also the stem of the module's file name in defaultPlugin, so it has to match the built bundles
// to the letter.
const juce::String productName { "Vorn Lo-Fi Convolution Reverb Free Demo" };

// nextValue uses this list to notice a value left out. An option added to the parser must be added
// here too, or its name would be accepted as another option's value.
const juce::StringArray optionNames { "-o",      "--output", "--plugin", "--format", "--preset", "--set",
                                      "--space", "--block",  "--rate",   "--scale",  "--help",   "-h" };

// Used for the first word only. Later in the line a bare "help" is taken as an input file name, so
// the loop tests just the two dashed forms.
bool isHelp (const juce::String& argument) { return argument == "--help" || argument == "-h" || argument == "help"; }

// A relative path is taken from the current folder; getChildFile returns an absolute one
// unchanged.
juce::File toFile (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// The module of a format: $VORN_PLUGIN (VST3 only); the one beside this program (the tarball's
// folder); the one installed with it (/usr/bin/vorn takes /usr/lib/<format>,
// /usr/local/bin/vorn /usr/local/lib/<format>); the build's own, where this program sits in the
// build tree that made it; else the user's own folder for the format. An installed vorn finds
// its own first, and the build's place relative to it is nowhere an install puts one.
juce::File defaultPlugin (bool clap)
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VORN_PLUGIN", juce::String());

    // The variable wins without a test for existence, so a wrong path in it is returned as it
    // stands and not replaced by one of the places below. An empty value counts as unset.
    if (fromEnvironment.isNotEmpty() && ! clap)
        return toFile (fromEnvironment);

    const auto fileName = productName + (clap ? ".clap" : ".vst3");
    const auto folder = clap ? juce::String ("clap") : juce::String ("vst3");
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // Tests with exists() and not for a plain file, because a VST3 on Linux is a folder. The first
    // candidate found wins, so the order of the list is the order of preference.
    for (const auto& candidate : { program.getSiblingFile (fileName),
                                   program.getParentDirectory().getSiblingFile ("lib").getChildFile (folder).getChildFile (fileName),
                                   program.getParentDirectory().getChildFile (clap ? VORN_BUILT_CLAP : VORN_BUILT_VST3) })
        if (candidate.exists())
            return candidate;

    // The last resort is returned whether or not it exists, so callers cannot take the result as
    // proof that a module is there.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("." + folder).getChildFile (fileName);
}

// Matches exact lower-case names only. Help and version never come this far, as parseArguments
// returns for them first.
Command commandNamed (const juce::String& name)
{
    if (name == "render")
        return Command::render;

    if (name == "snapshot")
        return Command::snapshot;

    if (name == "info")
        return Command::info;

    if (name == "presets")
        return Command::presets;

    failUsage ("unknown command \"" + name + "\" (the commands are render, snapshot, info and presets; see vorn --help)");
}

// The tests run in order, so the text is converted only once it is known to be one to nine digits;
// the largest, 999999999, fits an int. For --block, "512" gives 512, while "-5", "1e3" and "0" are
// refused. Leading zeros count towards the nine.
int wholeNumber (const juce::String& option, const juce::String& text, int lowest, int highest)
{
    const auto digits = text.trim();

    // Nine digits at most, so the conversion cannot overflow.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 9 || digits.getIntValue() < lowest
        || digits.getIntValue() > highest)
        failUsage (option + " must be a whole number from " + juce::String (lowest) + " to " + juce::String (highest) + ", got \"" + text
                   + "\"");

    return digits.getIntValue();
}

// Which options each command takes; "input" stands for the positional input file.
juce::StringArray optionsTakenBy (Command command)
{
    // The names are those the parser records in its list, where --output appears as -o. Snapshot
    // does not take --format, so without --plugin it looks for the VST3. What is left at the end
    // is info.
    if (command == Command::render)
        return { "input", "-o", "--plugin", "--format", "--preset", "--set", "--space", "--block", "--rate" };

    if (command == Command::snapshot)
        return { "-o", "--plugin", "--preset", "--set", "--space", "--scale" };

    if (command == Command::presets)
        return {};

    return { "--plugin", "--format" };
}

// The reverse of commandNamed, for error messages. Only the four commands that function returns
// get here, so the last line stands for info alone.
juce::String nameOf (Command command)
{
    if (command == Command::render)
        return "render";

    if (command == Command::snapshot)
        return "snapshot";

    if (command == Command::presets)
        return "presets";

    return "info";
}

void checkOutput (const Arguments& parsed, const juce::StringArray& given, const char* extension)
{
    // Comes first because without -o the output is still an empty file object, and the tests below
    // would complain about a path nobody gave.
    if (! given.contains ("-o"))
        failUsage (nameOf (parsed.command) + " needs -o FILE." + extension);

    // Tested before the extension, so that a folder is reported as a folder, even one called
    // "takes.wav".
    if (parsed.output.isDirectory())
        failUsage (parsed.output.getFullPathName() + " is a folder; -o names the ." + extension + " file to write");

    if (! parsed.output.hasFileExtension (extension))
        failUsage (nameOf (parsed.command) + " writes a ." + extension + " file, not " + parsed.output.getFileName());
}
} // namespace

// Reads the words from left to right and reports the first problem it meets. Checks that need the
// whole line, such as whether the command takes an option, wait until the loop is done.
Arguments parseArguments (const juce::StringArray& arguments)
{
    Arguments parsed;

    if (arguments.isEmpty())
        failUsage ("no command given (see vorn --help)");

    if (isHelp (arguments[0]))
        return parsed;

    if (arguments[0] == "--version")
    {
        parsed.command = Command::version;
        return parsed;
    }

    parsed.command = commandNamed (arguments[0]);

    // Every option seen, under one name for each, with "input" for the file. Only presence
    // matters, so repeats do no harm.
    juce::StringArray given;
    juce::StringArray spelled; // each setting as it was given, to name a repeated one
    // Optional, to tell "not given" from a value. Both are used only after the loop, when
    // everything that affects them is known.
    std::optional<juce::String> plugin, preset;
    bool clap = false;

    // The index also moves inside nextValue, which steps over the value it returns. The loop
    // therefore sees only option names and the input file.
    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i];

        // Help wins over whatever was read so far and over options the command does not take.
        // Mistakes further left have already failed, and "--preset --help" fails as a missing
        // value.
        if (argument == "--help" || argument == "-h")
            return Arguments {};

        // An option name or nothing where a value belongs is a value left out, not the value.
        const auto nextValue = [&arguments, &argument, &i]
        {
            // So "-o --preset NAME" is an error and does not write to a file called "--preset".
            // Only exact option names are caught: in "--block -5" the value passes, and
            // wholeNumber refuses it.
            if (i + 1 >= arguments.size() || optionNames.contains (arguments[i + 1]))
                failUsage (argument + " needs a value");

            if (arguments[i + 1].isEmpty())
                failUsage (argument + " needs a value, got an empty one");

            return arguments[++i];
        };

        // A parameter given twice would silently take the last value.
        const auto addSetting = [&parsed, &spelled] (Setting setting, const juce::String& asGiven)
        {
            // Both --set and --space come through here, so a clash between the two on one
            // parameter is caught as well. The index j works for both lists because they grow
            // together, one entry each per setting.
            for (size_t j = 0; j < parsed.settings.size(); ++j)
                if (parsed.settings[j].parameter == setting.parameter)
                    failUsage (juce::String (setting.parameter->id) + " is given twice, as " + spelled[j] + " and as " + asGiven
                               + "; give it once");

            parsed.settings.push_back (std::move (setting));
            spelled.add (asGiven);
        };

        if (argument == "-o" || argument == "--output")
        {
            // Both spellings are recorded as "-o", the one name that optionsTakenBy and
            // checkOutput look for.
            given.add ("-o");
            parsed.output = toFile (nextValue());
        }
        else if (argument == "--plugin")
        {
            given.add (argument);
            plugin = nextValue();
        }
        else if (argument == "--format")
        {
            given.add (argument);
            const auto value = nextValue().toLowerCase();

            if (value != "vst3" && value != "clap")
                failUsage ("--format is vst3 or clap, got \"" + value + "\"");

            clap = value == "clap";
        }
        else if (argument == "--preset")
        {
            given.add (argument);

            // Settings are merged over the preset after the loop, whatever the order. Refusing
            // this order keeps a reader from thinking that a later preset would override an
            // earlier --set.
            if (! parsed.settings.empty())
                failUsage ("--preset comes before any --set or --space it is to be changed by");

            preset = nextValue();
            presetName (*preset); // an unknown name fails here, before anything loads
        }
        else if (argument == "--set")
        {
            given.add (argument);
            const auto value = nextValue();
            addSetting (parseSetting (value), "--set " + value);
        }
        else if (argument == "--space")
        {
            given.add (argument);
            const auto value = nextValue();
            addSetting (spaceSetting (value), "--space " + value);
        }
        else if (argument == "--block")
        {
            given.add (argument);
            parsed.blockSize = wholeNumber (argument, nextValue(), 1, 16384);
        }
        else if (argument == "--rate")
        {
            given.add (argument);
            parsed.phraseRate = wholeNumber (argument, nextValue(), 8000, 768000);
        }
        else if (argument == "--scale")
        {
            given.add (argument);
            const auto value = nextValue();
            const auto scale = value.getFloatValue();

            // The character test refuses "1.5x", which getFloatValue alone would read as 1.5, and
            // also signs and exponents. A lone "." passes it but reads as 0 and fails the range.
            if (! value.containsOnly ("0123456789.") || ! (scale >= 1.0f && scale <= 2.0f))
                failUsage ("--scale is a number from 1 to 2, got \"" + value + "\"");

            parsed.windowScale = scale;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            failUsage ("unknown option " + argument + " (see vorn --help)");
        }
        else
        {
            if (argument.isEmpty())
                failUsage ("the input file name is empty");

            if (parsed.input.has_value())
                failUsage ("one input file at most, got " + parsed.input->getFileName() + " and " + argument);

            given.add ("input");
            parsed.input = toFile (argument);
        }
    }

    // Checked after the loop, so that a --help later in the line is still answered. For example,
    // "info --block 64" gets through the loop and is refused here by name.
    const auto taken = optionsTakenBy (parsed.command);

    for (const auto& option : given)
        if (! taken.contains (option))
            failUsage (nameOf (parsed.command) + " does not take " + (option == "input" ? juce::String ("an input file") : option));

    if (parsed.command == Command::render)
        checkOutput (parsed, given, "wav");

    if (parsed.command == Command::snapshot)
        checkOutput (parsed, given, "png");

    // Only render takes both an input and --rate, so this is reached with the two together for
    // that command alone.
    if (parsed.input.has_value() && given.contains ("--rate"))
        failUsage ("--rate sets the rate of the built-in phrase; an input file is processed at its own rate");

    // A preset sets every control; the --set and --space after it change what they name.
    if (preset.has_value())
    {
        // Starts from the preset's full list and replaces matching entries, which keeps one entry
        // per parameter: with reverb at 40 in the preset, --set reverb=60 leaves a single reverb
        // entry of 60. A change takes effect only where the preset lists that parameter, so
        // presetSettings has to cover them all.
        auto settings = presetSettings (*preset);

        for (const auto& changed : parsed.settings)
            for (auto& setting : settings)
                if (setting.parameter == changed.parameter)
                    setting = changed;

        parsed.settings = std::move (settings);
    }

    if (plugin.has_value() && given.contains ("--format"))
        failUsage ("--plugin names the module, and so its format; give --format without it");

    // A given --plugin goes ahead of every default, including the environment variable, which is
    // read only inside defaultPlugin.
    parsed.plugin = plugin.has_value() ? toFile (*plugin) : defaultPlugin (clap);
    return parsed;
}

// The defaults, the product name and the parameter IDs come from the code and follow it. The
// ranges for --block, --rate and --scale are typed out both here and in parseArguments, so a
// change to one needs the other.
juce::String usage()
{
    juce::String text;
    text << "vorn: renders audio and pictures through the " << productName << " VST3 or CLAP\n"
         << "\n"
         << "usage:\n"
         << "  vorn render [INPUT] -o OUT.wav [--plugin PATH | --format vst3|clap] [--preset NAME]\n"
         << "              [--set ID=VALUE ...] [--space NAME|INDEX] [--block N] [--rate HZ]\n"
         << "  vorn snapshot -o WINDOW.png [--plugin PATH] [--preset NAME] [--set ID=VALUE ...] [--space NAME|INDEX]\n"
         << "                [--scale S]\n"
         << "  vorn info [--plugin PATH | --format vst3|clap]\n"
         << "  vorn presets\n"
         << "  vorn --help | --version\n"
         << "\n"
         << "render    processes INPUT (a mono or stereo WAV, AIFF, FLAC or Ogg Vorbis file) at the\n"
         << "          file's own sample rate, or without INPUT a built-in phrase of about three\n"
         << "          seconds (plucked notes and a drum hit), adds the plug-in's tail so the reverb\n"
         << "          rings out, and writes a stereo 24-bit WAV, block by block. A mono input feeds\n"
         << "          the plug-in's mono input. A WAV file cut short is rendered as far as it goes,\n"
         << "          with a warning. The output may not be the input.\n"
         << "snapshot  draws the plug-in's window into a PNG, at the scale a host asks for.\n"
         << "info      lists the plug-in's identity, its parameters and its spaces.\n"
         << "presets   lists the factory presets by group.\n"
         << "\n"
         << "options:\n"
         << "  -o, --output FILE   the file to write; it appears complete or not at all. A symbolic\n"
         << "                      link is written through, and stays a link.\n"
         << "  --plugin PATH       the .vst3 bundle or the .clap file (default: $VORN_PLUGIN, else, for\n"
         << "                      the vorn of a build tree, that build's bundle, else the one beside\n"
         << "                      this program, else the one installed with it in ../lib/vst3, else\n"
         << "                      ~/.vst3/" << productName << ".vst3)\n"
         << "  --format vst3|clap  the format to render through, its module found as for --plugin\n"
         << "                      (CLAP: ../lib/clap, else ~/.clap); the two sound the same\n"
         << "  --preset NAME       a factory preset: its whole name in any case, or enough of it to pick\n"
         << "                      one (vorn presets lists them); a --set or --space after it changes\n"
         << "                      one control\n"
         << "  --set ID=VALUE      a parameter in its own unit, written or not, e.g. --set reverb=60\n"
         << "                      --set predelay=35ms; each parameter once\n"
         << "                      (IDs: " << listIds() << "; vorn info shows the ranges)\n"
         << "  --space NAME|INDEX  the space by name in any case, or by index (vorn info lists them)\n"
         << "  --block N           samples per processing block, 1 to 16384 (default " << defaultBlockSize << ")\n"
         << "  --rate HZ           sample rate of the built-in phrase, 8000 to 768000 (default " << (int) defaultPhraseRate << ").\n"
         << "                      An input file is never resampled, so --rate is refused with one;\n"
         << "                      a file's own rate must be 8 kHz to 768 kHz, the plug-in's range.\n"
         << "  --scale S           the host's scale for the window, 1 to 2 (default 1), as a host on a\n"
         << "                      high-density screen sets it: the PNG is the window's size times S\n"
         << "\n"
         << "exit status: 0 done, 1 a file, a folder or the plug-in failed, 2 the command line is wrong\n";
    return text;
}
} // namespace vorn
