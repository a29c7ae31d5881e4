#include "exit_status.h"

namespace tavrin_scan {

std::string exit_status_help() {
    return "Exit status:\n"
           "  0    success\n"
           "  1    internal error of tavrin-scan\n"
           "  2    usage: bad options or arguments\n"
           "  3    no scanner found\n"
           "  4    device failure: a scanner command or library call failed\n"
           "  5    file failure: the output folder or an image file could not be written\n"
           "  6    MICR misread, or a line parse-micr could not split (images are still written)\n"
           "  7    the feeder ran out before the documents asked for\n"
           "  130  interrupted (Ctrl-C) between documents; the summary is printed\n";
}

} // namespace tavrin_scan
