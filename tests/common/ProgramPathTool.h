// A tool runner for tests that runs the program at a fixed path.
#pragma once

#include <DeviceManagerProgramTool.h>

#include <QString>

class ProgramPathTool : public DeviceManagerProgramTool
{
public:
    explicit ProgramPathTool(const QString& path)
        : m_path(path)
    {
    }
    QString getProgramPath() const override { return m_path; }

private:
    QString m_path;
};
