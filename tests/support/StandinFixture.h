#ifndef STANDINFIXTURE_H
#define STANDINFIXTURE_H

#include <QString>

#include <memory>

class StandinServer;

namespace testsupport {

// The stand-in services of a scenario of tests/data/, listening on
// 127.0.0.1; its files are found from folder. Null, with the reason in
// *error, when the scenario does not load or the server cannot listen.
std::unique_ptr<StandinServer> startStandin(const QString &scenarioName, const QString &folder,
                                            QString *error);

} // namespace testsupport

#endif
