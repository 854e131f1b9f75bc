#pragma once

// Runs every test of the process in a QApplication, with a configuration folder of its own (so no
// test reads or writes the user's preferences) and no proxy from the environment. The window
// system is the one QT_QPA_PLATFORM names, offscreen when it names none.
int RunTests(int argc, char** argv);
