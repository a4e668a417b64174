// The simulator's public face: the model, its line and its control commands together.
#include "Simulator.h"

#include "ControlCommands.h"
#include "ControllerModel.h"
#include "PtyLine.h"

#include <cstring>

namespace ctlsim {

struct Simulator::Impl {
    ControllerModel model;
    PtyLine line{model};
};

Simulator::Simulator() : m_impl(std::make_unique<Impl>()) {}

Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start(const Options& options, std::string* error)
{
    return m_impl->line.Start(options, error);
}

void Simulator::Stop()
{
    m_impl->line.Stop();
}

bool Simulator::Running() const
{
    return m_impl->line.Running();
}

std::string Simulator::Command(const std::string& line)
{
    return RunControlCommand(m_impl->model, line);
}

uint8_t Simulator::Register(uint8_t address) const
{
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    return m_impl->model.regs[address];
}

void Simulator::SetRegister(uint8_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    m_impl->model.regs[address] = value;
}

std::array<uint8_t, 16> Simulator::UserRecord(int user) const
{
    std::array<uint8_t, 16> record;
    record.fill(0xFF);
    if (user < 0 || user >= kUsers)
        return record;
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    std::memcpy(record.data(), m_impl->model.users.data() + kUserRecord * static_cast<size_t>(user), kUserRecord);
    return record;
}

void Simulator::SetUserRecord(int user, const std::array<uint8_t, 16>& record)
{
    if (user < 0 || user >= kUsers)
        return;
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    std::memcpy(m_impl->model.users.data() + kUserRecord * static_cast<size_t>(user), record.data(), kUserRecord);
}

void Simulator::InjectFault(Fault fault, int count)
{
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    m_impl->model.SetFault(fault, count);
}

void Simulator::SetPaced(bool paced)
{
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    m_impl->model.paced = paced;
}

Stats Simulator::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_impl->model.mu);
    return m_impl->model.stats;
}

} // namespace ctlsim
