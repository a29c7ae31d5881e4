// Ctrl-C and SIGTERM. A first one asks the run to stop where stopping is
// clean (after the current document or step) and says so; a second ends the
// program at once with status 130, after removing the private folders that
// hold unfinished files, so that no temporary file stays and no file stands
// under a final name that is not whole.
//
// The signals are held back in every thread of the program (a signal
// landing in a USB wait would turn into a failed transfer) and taken by a
// watching thread of its own through a signalfd; a handler passes on one
// that reaches a thread started before main().
#pragma once

#include <string>

namespace tavrin_scan::interrupts {

// First thing in main, before any library call: the handlers in place and
// the signals held back in this thread and every thread it starts.
void hold();

// Starts the watching thread; signals that came before are taken then.
void watch();

// True once a first interrupt came.
bool requested();

// A descriptor that becomes readable once a first interrupt came, for poll.
int wake_descriptor();

// What a first interrupt tells the user will happen ("finishing the
// current document"); empty: it tells nothing.
void set_first_notice(std::string notice);

// From now on a first interrupt ends the program at once (status 130): for
// a wait that has nothing to finish and would not see the request, such as
// reading standard input.
void end_at_first();

// A folder of unfinished files that a second interrupt removes before the
// program ends; withdrawn when the folder is gone.
void add_unfinished_folder(const std::string& path);
void remove_unfinished_folder(const std::string& path);

} // namespace tavrin_scan::interrupts
