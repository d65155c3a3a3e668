// Who the device is: the model bytes it may answer with, the images that belong to it (by
// resource number) and the fragments its MIDI port names hold. Adding a model or an image changes
// this folder only: discovery (midi/ScanDevices.cpp), the identity check
// (update/UpdateSession.cpp), the flash map (device/FlashMap.h) and the resources
// (res/Resource.h) read them from here.
#pragma once

#include <array>
#include <cstdint>

// The firmware images, by resource number.
constexpr int IMAGE_ID_BOOT = 142;
constexpr int IMAGE_ID_MAIN = 143;
constexpr int IMAGE_ID_UPDATER = 144;
constexpr int IMAGE_ID_SPARE = 145;

// The model bytes an accepted device answers the identity request with.
inline constexpr std::array<std::uint8_t, 2> g_AcceptedModels = {0x69, 0x6A};

bool IsAcceptedModel(std::uint8_t nModel);

// Copies of the program side by side, one per interface: copy n (1 to MAX_INSTANCES) looks for
// the interface whose port names carry " (n)" (none for the first).
constexpr int MAX_INSTANCES = 20;

// A port of the device holds one of the port fragments and the device fragment of its pair: pair
// 0 is (0, 2), pair 1 is (1, 3). Copy n > 1 of the device adds " (n)" to each.
inline constexpr std::array<const char*, 4> g_PortNamePatterns = {"MIDIIN2", "MIDIOUT2", "VEXO KTD-4", "VEXO KTD-4"};
