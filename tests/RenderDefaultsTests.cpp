#include "RenderOptions.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace kestrine::render;

namespace
{
    const InstalledLayout installedLayout { "../lib/vst3/Kestrine.vst3", "../lib/lv2/Kestrine.lv2",
                                            "../share/vst3/presets/Morvane Audio/Kestrine" };

    void makeFolders (const juce::File& root, std::initializer_list<const char*> folders)
    {
        for (const auto* folder : folders)
            ASSERT_TRUE (root.getChildFile (folder).createDirectory().wasOk()) << folder;
    }

    /** A build tree's tool folder, bundles and presets below root. */
    BuildLayout buildTreeAt (const juce::File& root)
    {
        const auto artefacts = root.getChildFile ("Kestrine_artefacts/Release");
        return { root.getChildFile ("tools"),
                 { { artefacts.getChildFile ("VST3/Kestrine.vst3"), artefacts.getChildFile ("LV2/Kestrine.lv2") },
                   artefacts.getChildFile ("VST3Presets") } };
    }

    void makeBuildTree (const juce::File& root)
    {
        makeFolders (root, { "tools", "Kestrine_artefacts/Release/VST3/Kestrine.vst3", "Kestrine_artefacts/Release/LV2/Kestrine.lv2",
                             "Kestrine_artefacts/Release/VST3Presets" });
    }

    ToolDefaults installedBelow (const juce::File& prefix)
    {
        return { { prefix.getChildFile ("lib/vst3/Kestrine.vst3"), prefix.getChildFile ("lib/lv2/Kestrine.lv2") },
                 prefix.getChildFile ("share/vst3/presets/Morvane Audio/Kestrine") };
    }

    void expectDefaults (const ToolDefaults& found, const ToolDefaults& expected, const char* what)
    {
        EXPECT_EQ (found.bundles.vst3, expected.bundles.vst3) << what;
        EXPECT_EQ (found.bundles.lv2, expected.bundles.lv2) << what;
        EXPECT_EQ (found.factoryPresets, expected.factoryPresets) << what;
    }
}

// The tool takes its build tree's bundles and presets where they lie relative to it as in the
// build, else the installed ones relative to its folder. An installed tool never takes the build
// tree it was built in, even when that tree still exists on the machine.
TEST (RenderDefaults, TheBuildTreeBesideTheToolComesFirstThenTheInstalledLayout)
{
    const kestrine::test::ScratchFolder scratch { "kestrine-defaults-test" };
    const auto build = scratch.folder.getChildFile ("build");
    const auto moved = scratch.folder.getChildFile ("moved");
    const auto prefix = scratch.folder.getChildFile ("usr");
    const auto empty = scratch.folder.getChildFile ("empty");
    makeBuildTree (build);
    makeBuildTree (moved);
    makeFolders (prefix, { "bin", "lib/vst3/Kestrine.vst3", "lib/lv2/Kestrine.lv2", "share/vst3/presets/Morvane Audio/Kestrine" });
    makeFolders (empty, { "bin" });
    const auto built = buildTreeAt (build);

    expectDefaults (locateDefaults (build.getChildFile ("tools"), built, installedLayout), built.items, "in its build tree");
    expectDefaults (locateDefaults (moved.getChildFile ("tools"), built, installedLayout), buildTreeAt (moved).items,
                    "in a build tree moved elsewhere");
    expectDefaults (locateDefaults (prefix.getChildFile ("bin"), built, installedLayout), installedBelow (prefix), "installed");
    expectDefaults (locateDefaults (empty.getChildFile ("bin"), built, installedLayout), installedBelow (empty),
                    "with nothing to load, where an install would put it");

    // Each item on its own: a build tree without its LV2 bundle takes the installed path for it.
    ASSERT_TRUE (moved.getChildFile ("Kestrine_artefacts/Release/LV2/Kestrine.lv2").deleteRecursively());
    EXPECT_EQ (locateDefaults (moved.getChildFile ("tools"), built, installedLayout).bundles.lv2,
               moved.getChildFile ("lib/lv2/Kestrine.lv2"));
}

// The built tool, copied into an install's layout and started through PATH (so that argv[0]
// names no folder), shows and uses the install's bundle and presets, not this build's.
TEST (RenderDefaults, AnInstalledToolStartedThroughPathUsesTheInstalledBundleAndPresets)
{
    const kestrine::test::ScratchFolder scratch { "kestrine-installed-tool-test" };
    const auto prefix = scratch.folder.getChildFile ("usr");
    const auto tool = prefix.getChildFile ("bin/kestrine-render");
    const auto presets = prefix.getChildFile ("share/vst3/presets/Morvane Audio/Kestrine");
    ASSERT_TRUE (tool.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (juce::File (KESTRINE_RENDER_PATH).copyFileTo (tool));
    ASSERT_TRUE (tool.setExecutePermission (true));
    ASSERT_TRUE (juce::File (KESTRINE_FACTORY_PRESETS).copyDirectoryTo (presets));

    const auto help = kestrine::test::runCommand ({ "/usr/bin/env", "PATH=" + tool.getParentDirectory().getFullPathName(),
                                                    "kestrine-render", "--help" }, 60000);
    ASSERT_EQ (help.exitCode, 0) << help.output;
    EXPECT_TRUE (help.output.contains (prefix.getChildFile ("lib/vst3/Kestrine.vst3").getFullPathName())) << help.output;
    EXPECT_TRUE (help.output.contains (prefix.getChildFile ("lib/lv2/Kestrine.lv2").getFullPathName())) << help.output;
    EXPECT_FALSE (help.output.contains (juce::File (KESTRINE_BUNDLE_PATH).getFullPathName())) << help.output;

    const auto listing = kestrine::test::runCommand ({ "/usr/bin/env", "PATH=" + tool.getParentDirectory().getFullPathName(),
                                                       "kestrine-render", "--list-presets" }, 60000);
    ASSERT_EQ (listing.exitCode, 0) << listing.output;
    EXPECT_TRUE (listing.output.contains ("Warm Edge")) << listing.output;

    // Without the installed bundle a render says which one it looked for.
    const auto render = kestrine::test::runCommand ({ "/usr/bin/env", "PATH=" + tool.getParentDirectory().getFullPathName(),
                                                      "kestrine-render", "--list-parameters" }, 60000);
    EXPECT_EQ (render.exitCode, 1) << render.output;
    EXPECT_TRUE (render.output.contains (prefix.getChildFile ("lib/vst3/Kestrine.vst3").getFullPathName())) << render.output;
}

// The tool in its build tree shows this build's bundles as its defaults.
TEST (RenderDefaults, TheBuiltToolShowsThisBuildsBundles)
{
    const auto help = kestrine::test::runCommand ({ KESTRINE_RENDER_PATH, "--help" }, 60000);
    ASSERT_EQ (help.exitCode, 0) << help.output;
    EXPECT_TRUE (help.output.contains (juce::File (KESTRINE_BUNDLE_PATH).getFullPathName())) << help.output;
    EXPECT_TRUE (help.output.contains (juce::File (KESTRINE_LV2_BUNDLE_PATH).getFullPathName())) << help.output;
}

// A bundle in one of the folders that LV2 hosts read (here the per-user ~/.lv2 of a scratch home)
// loads without the LV2 library's warnings about reading that folder a second time.
TEST (RenderDefaults, AnLv2BundleInAHostFolderLoadsWithoutWarnings)
{
    const kestrine::test::ScratchFolder home { "kestrine-lv2-home-test" };
    const auto bundle = home.folder.getChildFile (".lv2/Kestrine.lv2");
    ASSERT_TRUE (juce::File (KESTRINE_LV2_BUNDLE_PATH).copyDirectoryTo (bundle));

    const auto run = kestrine::test::runCommand ({ "/usr/bin/env", "HOME=" + home.folder.getFullPathName(), KESTRINE_RENDER_PATH,
                                                   "--bundle", bundle.getFullPathName(), "--list-parameters" }, 60000);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("drywet")) << run.output;
    EXPECT_FALSE (run.output.containsIgnoreCase ("warning")) << run.output;
}
