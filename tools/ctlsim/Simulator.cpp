// The simulator's public face: the model, its line and its control commands together.
#include "Simulator.h"

#include "ControlCommands.h"
#include "ControllerModel.h"
#include "PtyLine.h"

namespace ctlsim {

// The order matters: line keeps a reference to model, so model is built first and destroyed last,
// after the destructor of line has joined the serving thread.
struct Simulator::Impl {
    ControllerModel model;
    PtyLine line{model};
};

Simulator::Simulator() : m_impl(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr can delete Impl only where its type is complete.
Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start(const Options& options, std::string* error)
{
    return m_impl->line.Start(options, error);
}

// Only the line ends. Registers, users and counters stay, so GetStats still works afterwards and a
// later Start carries on with the same state.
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
    return m_impl->model.Register(address);
}

void Simulator::SetRegister(uint8_t address, uint8_t value)
{
    m_impl->model.SetRegister(address, value);
}

std::array<uint8_t, 16> Simulator::UserRecord(int user) const
{
    return m_impl->model.UserRecord(user);
}

void Simulator::SetUserRecord(int user, const std::array<uint8_t, 16>& record)
{
    m_impl->model.SetUserRecord(user, record);
}

void Simulator::InjectFault(Fault fault, int count)
{
    m_impl->model.SetFault(fault, count);
}

void Simulator::SetPaced(bool paced)
{
    m_impl->model.SetPaced(paced);
}

Stats Simulator::GetStats() const
{
    return m_impl->model.GetStats();
}

} // namespace ctlsim
