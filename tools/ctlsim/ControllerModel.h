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

using UserBytes = std::array<uint8_t, kUserRecord>;

// Sum of the first eight bytes, as the controller checks and sends it.
uint8_t Checksum(const uint8_t* frame);

// The controller's registers, user table, status byte, pending fault and
// counters. The line's thread and the control commands share it; every
// operation takes its lock for itself, so each is whole against the others.
class ControllerModel {
public:
    ControllerModel();
    ControllerModel(const ControllerModel&) = delete;
    ControllerModel& operator=(const ControllerModel&) = delete;

    // Answers one request frame into ans (room for kFrame + 1 bytes); returns
    // the number of answer bytes to send (0: stay silent). A request with a
    // wrong checksum is counted and left unanswered.
    size_t Answer(const uint8_t* req, uint8_t* ans);
    // A request began before the previous answer was fully sent.
    void CountOverlap();
    // One step of the slow random walk of the readings, when drift is on.
    void Drift();

    uint8_t Register(uint8_t address) const;
    void SetRegister(uint8_t address, uint8_t value);
    // A user's record; all FF for a number outside the table.
    UserBytes UserRecord(int user) const;
    void SetUserRecord(int user, const UserBytes& record);
    // Writes count bytes into a user's record from offset on; nothing when
    // the user or the span is outside the table.
    void SetUserBytes(int user, size_t offset, const uint8_t* bytes, size_t count);
    void SetStatus(uint8_t value);
    // The next `count` answers it matches carry the fault; None or count <= 0 clears it.
    void SetFault(Fault f, int count);
    bool Paced() const;
    void SetPaced(bool paced);
    void SetDrift(bool drift);
    Stats GetStats() const;

private:
    // The readings, set-points and administrator a fresh controller shows.
    void Reset();
    // Decides the fault for one answer and consumes it; the lock is held.
    Fault TakeFault(bool isProbe, bool isWrite);
    // Answer's work for a well-formed request; the lock is held.
    size_t AnswerRequest(const uint8_t* req, uint8_t* ans);

    mutable std::mutex m_mu; // guards every member below
    std::array<uint8_t, 256> m_regs{};
    std::array<uint8_t, 256> m_users{};
    uint8_t m_status = 0;
    Fault m_fault = Fault::None;
    int m_faultCount = 0;
    bool m_paced = false;
    bool m_drift = false;
    Stats m_stats;
    std::mt19937 m_rng{std::random_device{}()};
};

} // namespace ctlsim
