// pellory-cli ocr IMAGE [--last-name NAME] [--no-orient]: reads the first frame of an image file with the
// local text reader and prints
//   {"rotation": degrees, "text": recognised text, "second_reading": another recognition of the page,
//    "record": the record built from both}
// "rotation" is the counter-clockwise turn that made the page upright (always 0 with --no-orient).

#include "cli.h"
#include "io/image.h"
#include "reading/extraction.h"
#include "reading/ocr_engine.h"
#include "reading/second_look.h"

namespace pellory::cli {

namespace {

int run(const QStringList& args) {
    const Args parsed(args, {"--last-name"}, {"--no-orient"});
    const QString file = parsed.positional(1, 1).at(0);
    ImageFrames frames(file);
    QImage image;
    frames.next(image);

    OcrEngine engine;
    const auto [text, upright] = engine.read(image, !parsed.has("--no-orient"));
    const Receipt record =
        look_again(engine, extract_text(text, parsed.value("--last-name"), engine.second_reading()),
                   parsed.value("--last-name"), engine.second_reading());
    engine.close();
    print_json(Json{{"rotation", engine.last_rotation().value_or(0)},
                    {"text", text.toStdString()},
                    {"second_reading", engine.second_reading().toStdString()},
                    {"record", record.to_dict()}});
    return 0;
}

const Register reg{
    "ocr", "ocr IMAGE [--last-name NAME] [--no-orient]",
    "Reads an image with local text recognition and prints the text and the record built from it.", run};

}  // namespace

}  // namespace pellory::cli
