#pragma once

#include <exception>
#include <new>
#include <string>

namespace kestrine::tools
{
    /** Runs a command-line tool's body so that whatever escapes it (memory exhausted, a failure
        inside a library) ends the run with one line, handed to report, and failureStatus.
        The unwinding has shut down whatever the body set up by then. */
    template <typename Body, typename Report>
    int runReportingEscapes (Body&& body, Report&& report, int failureStatus)
    {
        try
        {
            return body();
        }
        catch (const std::bad_alloc&)
        {
            report (std::string ("out of memory"));
        }
        catch (const std::exception& e)
        {
            report (std::string ("unexpected failure: ") + e.what());
        }
        catch (...)
        {
            report (std::string ("unexpected failure"));
        }

        return failureStatus;
    }
}
