// Outside headers that most of our sources include, compiled once a build folder for the libraries and programs.
// Listing a header here never replaces including it where it is used. Qt Core's only: the header is taken only by
// targets that define every macro it was compiled with, and the core layer does not use Qt Gui.
#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>
