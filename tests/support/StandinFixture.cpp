#include "tests/support/StandinFixture.h"

#include "standin/StandinServer.h"
#include "tests/support/TestData.h"

namespace testsupport {

std::unique_ptr<StandinServer> startStandin(const QString &scenarioName, const QString &folder,
                                            QString *error)
{
    StandinScenario scenario;
    if (!StandinScenario::fromJson(readScenario(scenarioName), folder, &scenario, error))
        return nullptr;
    auto server = std::make_unique<StandinServer>(scenario);
    if (server->listenLocal() == 0) {
        *error = QStringLiteral("the stand-in services cannot listen on 127.0.0.1");
        return nullptr;
    }
    return server;
}

} // namespace testsupport
