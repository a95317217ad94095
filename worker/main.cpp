// kiv-worker reads one job as a JSON line on standard input and answers with JSON lines on
// standard output: ["p", fraction] for progress, then one of ["done", ...], ["err", text] or
// ["cancelled"]. It knows no job yet.
#include "core/base/json.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string line;
    std::getline(std::cin, line);
    const kiv::Json answer = kiv::Json::array({"err", "Неизвестное задание."});
    std::fputs(kiv::dumpJson(answer).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
