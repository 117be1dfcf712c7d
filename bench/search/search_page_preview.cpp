// Shows the main window on its Search page with a search's results from the
// scripted core, sorted by name with one row found, and keeps it on screen for
// a while: for looking at the page (for example under Xvfb with a screenshot).
//
// Usage: search_page_preview [--hold-ms N] [--root DIR]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "app/main_form.h"
#include "app/search_frame.h"
#include "scripted_search_setup.h"

namespace {

struct Sample {
  const char* name;
  std::int32_t size;
  std::int32_t hosts;
  const char* artist;
};

const Sample kSamples[] = {
    {"The Lanterns - Harbour Lights.mp3", 4823112, 12, "The Lanterns"},
    {"harbour_lights_live_2019.ogg", 7340032, 3, ""},
    {"Harbour Lights (acoustic).mp3", 3912004, 7, "June Okafor"},
    {"Harbour lights - sheet music.pdf", 210944, 2, ""},
    {"harbour-lights-video.avi", 73400320, 5, ""},
    {"Harbour at night.jpg", 1843200, 9, ""},
    {"The Lanterns - Harbour Lights (radio edit).mp3", 3355443, 21, "The Lanterns"},
    {"Lights over the harbour - field recording.wav", 52428800, 1, ""},
    {"harbour lights karaoke.mid", 40960, 4, ""},
    {"Harbour Lights.m4a", 4194304, 6, "Marta Lind"},
    {"harbour_lights_lyrics.txt", 2048, 14, ""},
    {"HARBOUR LIGHTS REMIX.mp3", 6029312, 8, "DJ Tidewater"},
    {"<i>harbour</i> lights & stars.mp3", 3145728, 2, "Night <b>Sky</b>"},
    {"Harbour Lights - The Lanterns.wma", 3670016, 3, "The Lanterns"},
};

}  // namespace

int main(int argc, char** argv) {
  int hold_ms = 60000;
  QString root;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--hold-ms") hold_ms = std::atoi(argv[i + 1]);
    if (name == "--root") root = QString::fromLocal8Bit(argv[i + 1]);
  }
  QApplication app(argc, argv);
  velmora::bench::ScriptedSearchSetup setup(root);
  velmora::net::ScriptedCoreState* state = setup.state.get();
  int id = 0;
  for (const Sample& sample : kSamples) {
    velmora::net::ScriptedCoreState::Result result;
    result.name = QString::fromUtf8(sample.name);
    result.size = sample.size;
    result.hosts = sample.hosts;
    result.schema = velmora::net::kSchemaAudio;
    if (*sample.artist != '\0') {
      result.attributes[velmora::net::kAttributeArtist] = QString::fromUtf8(sample.artist);
    }
    state->results[{0, id++}] = result;
  }

  {
    velmora::TfrmMain window;
    velmora::TfraSearch* page = window.fraSearch;
    QObject::connect(page, &velmora::TfraSearch::statusTextChanged, &window,
                     &velmora::TfrmMain::SetStatusText);
    window.show();
    window.setGeometry(40, 40, 1100, 640);
    QElapsedTimer start;
    start.start();
    while (start.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    window.ChangePage(static_cast<int>(velmora::Page::Search));
    page->SetCore(&setup.core);
    page->cmdSearch->setEnabled(true);
    window.SetStatusText(0, QStringLiteral(" Connections: 4"));
    window.SetStatusText(1, QStringLiteral(" 12 media files"));
    page->cmbSearchKeys->setEditText(QStringLiteral("harbour lights"));
    page->cmdSearch->click();
    for (int result = 0; result < id; ++result) {
      page->AddResult(0, result);
      QCoreApplication::processEvents();
    }
    page->lvwSearchResultsColumnClick(static_cast<int>(velmora::TResultColumn::kFileName));
    page->txtFindInResults->setText(QStringLiteral("remix"));
    page->cmdFindInResultsClick();
    QTimer::singleShot(hold_ms, &app, &QCoreApplication::quit);
    QApplication::exec();
  }
  return 0;
}
