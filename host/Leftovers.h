// What the library writes beside the program while a command runs: the index's AttachDBName.config
// (backup paths), contact photos under temp/appIconTemp/, the folder of its log. They hold personal
// data, so the sample host removes them when the command ends and hands the user what was asked for
// where it was asked (contacts --photos DIR). Runs share the program's folder: each holds a shared lock
// on it while it runs, and the last one out, which alone gets the lock whole, removes them.
#pragma once

#include <string>

class Leftovers {
public:
    Leftovers();   // waits while an ending run removes them
    ~Leftovers();  // removes them when no other run is under way
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;

private:
    void Remove() const;

    std::string folder;  // the program's
    int fd = -1;         // the folder, locked
};
