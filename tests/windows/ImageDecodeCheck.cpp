// Decodes the skin and every space picture compiled into the plug-in and prints, per image,
// its size and a checksum of its pixels. Built for Linux and for Windows, whose image codecs
// come from different builds of the libraries; the wine test compares the two listings.

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    int failures = 0;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String file (BinaryData::originalFilenames[i]);

        if (! file.endsWithIgnoreCase (".png"))
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);

        if (! image.isValid())
        {
            std::printf ("%s: does not decode\n", file.toRawUTF8());
            ++failures;
            continue;
        }

        // FNV-1a over the pixels as ARGB, row by row, independent of the image's memory layout.
        juce::uint64 hash = 14695981039346656037ull;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto argb = image.getPixelAt (x, y).getARGB();

                for (int shift = 0; shift < 32; shift += 8)
                    hash = (hash ^ ((argb >> shift) & 0xff)) * 1099511628211ull;
            }
        }

        std::printf ("%s: %d x %d, %016llx\n", file.toRawUTF8(), image.getWidth(), image.getHeight(), (unsigned long long) hash);
    }

    return failures == 0 ? 0 : 1;
}
