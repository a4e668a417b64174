#include "purger/ScriptedServiceManager.h"

#include <algorithm>

namespace purger {

bool CScriptedServiceManager::Result(uint32_t error)
{
    m_lastError = error;
    return error == ERROR_SUCCESS;
}

bool CScriptedServiceManager::OpenManager()
{
    m_calls.push_back("OpenManager");
    m_managerOpen = Result(m_script.openManagerError);
    return m_managerOpen;
}

bool CScriptedServiceManager::OpenService(const std::string& serviceName)
{
    m_calls.push_back("OpenService " + serviceName);
    m_serviceOpen = m_managerOpen && Result(m_script.openServiceError);
    return m_serviceOpen;
}

bool CScriptedServiceManager::ControlStop()
{
    m_calls.push_back("ControlStop");
    return m_serviceOpen && Result(m_script.stopError);
}

bool CScriptedServiceManager::QueryStatus(uint32_t& currentState)
{
    m_calls.push_back("QueryStatus");
    ++m_queries;
    if (!m_serviceOpen)
        return false;
    if (m_script.failingQuery > 0 && m_queries >= m_script.failingQuery)
        return Result(m_script.queryError);
    const size_t at = static_cast<size_t>(m_queries - 1);
    currentState = m_script.states.empty() ? SERVICE_RUNNING
                                           : m_script.states[std::min(at, m_script.states.size() - 1)];
    return Result(ERROR_SUCCESS);
}

bool CScriptedServiceManager::DeleteService()
{
    m_calls.push_back("DeleteService");
    m_deleted = m_serviceOpen && Result(m_script.deleteError);
    return m_deleted;
}

void CScriptedServiceManager::CloseService()
{
    m_calls.push_back("CloseService");
    m_serviceOpen = false;
}

void CScriptedServiceManager::CloseManager()
{
    m_calls.push_back("CloseManager");
    m_managerOpen = false;
}

} // namespace purger
