// A scanner that finds devices on the local IPv4 network: each round pings
// every address a.b.c.first to a.b.c.last and reports every host that answers
// as an unclaimed entry on its IPv4 port, with its address as serial.
#pragma once

#include "DeviceScanner.h"
#include "tethra_export.h"

class TETHRA_EXPORT IPv4DeviceScanner : public DeviceScanner
{
    Q_OBJECT
public:
    // The range a.b.c.first to a.b.c.last; first and last are swapped when
    // last is smaller.
    IPv4DeviceScanner(unsigned char a, unsigned char b, unsigned char c, unsigned char first,
                      unsigned char last);
    ~IPv4DeviceScanner() override;

    // Replaces the range, under the scanner's mutex; the next round uses it.
    void setIPv4Range(unsigned char a, unsigned char b, unsigned char c, unsigned char first,
                      unsigned char last);

protected:
    void initScan() override;
    void endScan() override;
    // Pings the range (2 echo requests per host, 250 ms per reply, at most 21
    // pings at once), leaving out this computer's own addresses, and replaces
    // the entries by one per answering host.
    void scanDevices(std::list<DummyDevice>& devices) override;

private:
    unsigned char m_a;
    unsigned char m_b;
    unsigned char m_c;
    unsigned char m_first;
    unsigned char m_last;
};
