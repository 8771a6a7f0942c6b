#pragma once

#include "PluginEditor.h"

/** The tests' and the benchmark's door to the editor's private state. */
struct EditorTestAccess
{
    /** What the last tick of the editor's timer asked to repaint. */
    static const juce::RectangleList<int>& lastTickArea (const CompressorAudioProcessorEditor& e) noexcept    { return e.tickArea; }
};
