// The commands that draw (response, render, demo and patch render) are in
// ovmhost-draw, a program beside ovmhost: the other commands load none of
// the drawing libraries (cairo, pango, PLplot, FFTW), and start as fast as
// a program of their size can. ovmhost hands a drawing command to it whole.
#pragma once

#include <string>

namespace ovmhost::cli {

// The arguments ask for a command that draws, or for the help that lists
// every command.
bool wantsDrawing(int argc, char** argv);
// Whether they ask for that help only (ovmhost itself can answer it, with
// its own commands, when ovmhost-draw is missing).
bool wantsHelpOnly(int argc, char** argv);
// Replaces this process with ovmhost-draw on the same arguments. Answers
// only when it cannot, with the reason, e.g. "ovmhost-draw is missing beside
// ovmhost (/usr/bin/ovmhost-draw: No such file or directory)".
std::string runDrawing(char** argv);

}  // namespace ovmhost::cli
