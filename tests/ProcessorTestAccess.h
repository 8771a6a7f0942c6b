#pragma once

#include "PluginProcessor.h"

/** The tests' door to the processor's private members: the single-reader accessors (a test
    that calls one acts as that reader and must not let another thread read at the same time),
    the test hooks and the engine's state. */
struct ProcessorTestAccess
{
    static const kestrine::BumpCurveTable& currentBumpCurve (CompressorAudioProcessor& p) noexcept  { return p.currentBumpCurve(); }
    static const kestrine::DisplayViews& latestDisplayViews (CompressorAudioProcessor& p) noexcept  { return p.latestDisplayViews(); }
    static std::array<int, kestrine::numBumps> currentBumpCentres (CompressorAudioProcessor& p)     { return p.currentBumpCentres(); }
    static kestrine::DisplayViews& displayedViews (CompressorAudioProcessor& p) noexcept            { return p.displayedViews; }
    static const kestrine::SampleRenderer& engine (const CompressorAudioProcessor& p) noexcept      { return p.engine; }
    static auto& testHooks (CompressorAudioProcessor& p) noexcept                                  { return p.testHooks; }
};
