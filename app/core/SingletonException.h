// The exception a Singleton<T> throws on a second construction of T or on a
// lookup while no T exists.
#pragma once

#include <exception>
#include <string>

class SingletonException : public std::exception
{
public:
    explicit SingletonException(const std::string& message)
        : m_message(message)
    {
    }
    ~SingletonException() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};
