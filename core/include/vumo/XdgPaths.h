#pragma once

#include <filesystem>
#include <vector>

// The XDG base folders of the current user. A variable that is unset, empty or
// relative is ignored, as the base-directory rules require. Linux only: it is
// defined in src/linux/, which a macOS build leaves out.
namespace vumo::XdgPaths {

std::filesystem::path configHome();  // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path stateHome();   // $XDG_STATE_HOME, else ~/.local/state
std::filesystem::path dataHome();    // $XDG_DATA_HOME, else ~/.local/share
// $XDG_DATA_DIRS, else /usr/local/share and /usr/share
std::vector<std::filesystem::path> dataDirs();

}  // namespace vumo::XdgPaths
