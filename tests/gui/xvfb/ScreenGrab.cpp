// Grabs the whole screen of the X display the environment names into a PNG
// file and prints how many colours the picture has, so a check can tell an
// empty screen from a drawn window:
//
//     vq_screen_grab OUT.png
//
// Exit code 0 when the picture was written, 1 otherwise.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vq_screen_grab OUT.png\n");
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "the screen could not be grabbed into %s\n", argv[1]);
        return 1;
    }
    const QImage image = picture.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 1000; y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    std::printf("size=%dx%d colours=%d\n", image.width(), image.height(), int(colours.size()));
    return 0;
}
