// BMREngine, the demo game: shows what the launcher handed it and ends with the exit
// code the player picks, so that every way back into the launcher can be tried.
//
// For automated tests, without a window:
//   BMR_DEMO_RECORD=FILE  writes what the game received (see writeRecord) to FILE;
//   BMR_DEMO_EXIT=N       exits at once with code N; "signal:N" raises signal N instead.

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "EngineFacts.h"

namespace {

constexpr const char* kVariables[] = {"BMR_PLAYCOOKIE", "BMR_GAMESERVER", "BMR_PERSISTCOOKIE"};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// One fact per line: NAME=value for a variable that was set, "NAME unset" for one
// that was not; then the working directory and what the system adds (writeProcessFacts).
void writeRecord(const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    for (const char* name : kVariables) {
        if (auto value = variable(name)) {
            out << name << '=' << *value << '\n';
        } else {
            out << name << " unset\n";
        }
    }
    std::error_code ec;
    const std::u8string cwd = std::filesystem::current_path(ec).u8string();
    out << "cwd=" << std::string(cwd.begin(), cwd.end()) << '\n';
    writeProcessFacts(out);
}

[[noreturn]] void endAsTold(const std::string& how) {
    if (how.rfind("signal:", 0) == 0) {
        const int sig = std::atoi(how.c_str() + 7);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        std::_Exit(128 + sig);  // only if the signal did not end the process
    }
    std::exit(std::atoi(how.c_str()));
}

QLabel* line(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto record = variable("BMR_DEMO_RECORD")) {
        writeRecord(*record);
    }
    if (auto exitAs = variable("BMR_DEMO_EXIT")) {
        endAsTold(*exitAs);
    }

    const auto cookie = variable("BMR_PLAYCOOKIE");
    const auto server = variable("BMR_GAMESERVER");
    const bool persistent = variable("BMR_PERSISTCOOKIE").value_or("") == "1";
    std::cout << "BMREngine (demo): game server " << server.value_or("(none)") << ", login "
              << (persistent ? "remembered" : "not remembered") << std::endl;

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Blimmerton (demo game)");
    auto* layout = new QVBoxLayout(&window);

    auto* title = new QLabel("Welcome to Blimmerton", &window);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    layout->addWidget(line("This is the demo game. The launcher handed it:", &window));
    layout->addWidget(
        line("Game server: " + (server ? QString::fromStdString(*server) : QString("(none given)")), &window));
    layout->addWidget(line(QString("Play cookie: ") + (cookie ? QString("received, %1 characters").arg(cookie->size())
                                                              : QString("not received")),
                           &window));
    layout->addWidget(line(QString("Login remembered (BMR_PERSISTCOOKIE): ") + (persistent ? "yes" : "no"), &window));
    layout->addWidget(line("How should the game end?", &window));

    auto* buttons = new QHBoxLayout();
    struct Choice {
        const char* text;
        int code;
    };
    for (const Choice& choice : {Choice{"Quit (0)", 0}, Choice{"Log in again (19)", 19}, Choice{"Crash (3)", 3}}) {
        auto* button = new QPushButton(choice.text, &window);
        const int code = choice.code;
        QObject::connect(button, &QPushButton::clicked, [code] { std::exit(code); });
        buttons->addWidget(button);
    }
    auto* abortButton = new QPushButton("Crash by signal (SIGABRT)", &window);
    QObject::connect(abortButton, &QPushButton::clicked, [] { endAsTold("signal:" + std::to_string(SIGABRT)); });
    buttons->addWidget(abortButton);
    layout->addLayout(buttons);

    window.show();
    // Closing the window is a normal end of the game.
    return app.exec();
}
