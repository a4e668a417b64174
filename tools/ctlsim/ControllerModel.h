#pragma once
// What the simulated controller holds and how it answers one request frame.
// The frame layout and checksum are restated here on purpose, independent of the
// service's protocol header, so that a mistake there cannot hide in both.
#include "Simulator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

namespace ctlsim {

constexpr size_t kFrame = 9;
constexpr int kUsers = 16;
constexpr size_t kUserRecord = 16;

// Sum of the first eight bytes, as the controller checks and sends it.
uint8_t Checksum(const uint8_t* frame);

// The controller's registers, user table, status byte, pending fault and
// counters. Every member is guarded by mu; the methods expect it held.
struct ControllerModel {
    mutable std::mutex mu;
    std::array<uint8_t, 256> regs{};
    std::array<uint8_t, 256> users{};
    uint8_t status = 0;
    Fault fault = Fault::None;
    int faultCount = 0;
    bool paced = false;
    bool drift = false;
    Stats stats;
    std::mt19937 rng{std::random_device{}()};

    ControllerModel() { Reset(); }

    // The readings, set-points and administrator a fresh controller shows.
    void Reset();
    // Answers one well-formed request into ans (room for kFrame + 1 bytes);
    // returns the number of answer bytes to send (0: stay silent).
    size_t Answer(const uint8_t* req, uint8_t* ans);
    // One step of the slow random walk of the readings, when drift is on.
    void Drift();
    void SetFault(Fault f, int count);

private:
    // Decides the fault for one answer and consumes it.
    Fault TakeFault(bool isProbe, bool isWrite);
};

} // namespace ctlsim
