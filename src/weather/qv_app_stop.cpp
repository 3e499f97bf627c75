// qv_app_stop.cpp: the game's shutdown steps, apart so that programs that run only the frame
// need not link the scene's summary.
#include "weather/qv_app.h"

void qv_app_stop(QvPresent *present, QvAudioDirector *audio)
{
    qv_perf_summary(present);
    qv_audio_shutdown(audio);
}
