/*
 * Builds the exact text that start-up is expected to print, so tests can compare whole outputs.
 * Larger texts are put together from smaller ones: the camera lines, the list opening and one line
 * per marker.
 */
#include "expected_output.h"

#include "support.h"

#include <gtest/gtest.h>

const char *const modeReport =
    "FittingMode (Z): INPUT IMAGE\n"
    "ProcMode (X)   : FULL IMAGE\n"
    "DrawMode (C)   : TEXTURE MAPPING (FULL RESOLUTION)\n"
    "TemplateMatchingMode (M)   : Color Template\n"
    "MatchingPCAMode (P)   : Without PCA\n";

std::string modeReportWith(const char *drawMode)
{
    const std::string atStart = "TEXTURE MAPPING (FULL RESOLUTION)";
    std::string report = modeReport;
    // The replaced text must occur in modeReport; otherwise find returns npos and replace throws.
    return report.replace(report.find(atStart), atStart.size(), drawMode);
}

std::string cameraLines()
{
    ARParam camera = testCamera();
    // Captures the library's own printout instead of spelling it out. Captures cannot nest, so
    // callers must have ended theirs first.
    testing::internal::CaptureStdout();
    arParamDisp(&camera);
    return "Camera image size (x,y) = (640,480)\n*** Camera Parameter ***\n" +
           testing::internal::GetCapturedStdout();
}

std::string withCameraLines(const std::string &out)
{
    if (out.compare(0, 6, "camera") == 0) return cameraLines() + out.substr(6);
    return out;
}

const char *const markerListOpening = "Opening Data File Data/object_data2\n";

std::string readIn(int from, int to)
{
    std::string text;
    // Yields an empty string when `from` exceeds `to`.
    for (int i = from; i <= to; i++) text += "Read in No." + std::to_string(i) + " \n";
    return text;
}

std::string loadedLines(int count)
{
    return cameraLines() + markerListOpening + "About to load " + std::to_string(count) + " Models\n" +
           readIn(1, count) + "Objectfile num = " + std::to_string(count) + "\n";
}
