#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrine::test
{
    /** An editor that counts the paints its window asks of it. Message thread only. */
    class PaintCountingEditor  : public CompressorAudioProcessorEditor
    {
    public:
        explicit PaintCountingEditor (CompressorAudioProcessor& owner)
            : CompressorAudioProcessorEditor (owner, VersionCheck::skip)
        {
        }

        void paint (juce::Graphics& g) override
        {
            ++paints;
            CompressorAudioProcessorEditor::paint (g);
        }

        int paints = 0;
    };

    /** Counts how often the children of a component are moved or resized, from its creation
        on. Message thread only; the component must outlive it. */
    class ChildMoveCounter  : private juce::ComponentListener
    {
    public:
        explicit ChildMoveCounter (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                child->addComponentListener (this);
                watched.emplace_back (child);
            }
        }

        ~ChildMoveCounter() override
        {
            for (auto& child : watched)
                if (child != nullptr)
                    child->removeComponentListener (this);
        }

        int moves = 0;

    private:
        void componentMovedOrResized (juce::Component&, bool, bool) override    { ++moves; }

        std::vector<juce::Component::SafePointer<juce::Component>> watched;
    };

    /** Removes the framework's splash from an editor: it fades out on a timer of its own over
        its first seconds on screen, and so would repaint a window that has nothing new. */
    inline void removeSplash (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* splash = dynamic_cast<juce::JUCESplashScreen*> (child))
            {
                delete splash;
                return;
            }
    }

    /** Whether a window can be put on the screen (a display, e.g. from xvfb-run -a). */
    inline bool hasDisplay()
    {
        return std::getenv ("DISPLAY") != nullptr;
    }
}
