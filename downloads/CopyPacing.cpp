#include "downloads/CopyPacing.h"

CopyPacing::CopyPacing(bool paced, qint64 size, int chunk)
    : paced(paced)
    , size(size)
    , chunk(chunk)
    , lastPause(paced ? earlyPause : 0)
{
}

float CopyPacing::pauseAfterChunk(int written, qint64 bytesCopied, qint64 elapsed,
                                  qint64 sinceDetection)
{
    if (lastPause <= 0 || sinceDetection >= pacedUntil || bytesCopied >= size || chunk <= 0)
        return 0;
    const float timeLeft = float(pacedUntil - sinceDetection);
    float pause = earlyPause;
    if (written > earlyChunks) {
        const float chunksLeft = float(size - bytesCopied) / float(chunk);
        const float writingSoFar = float(elapsed) - pauseSum;
        pause = (timeLeft - (estimate - writingSoFar)) / chunksLeft;
    }
    // Before the short last chunk the chunks left are a fraction: the pause
    // would run far past the moment it is spread over.
    pause = qMin(pause, timeLeft);
    lastPause = pause;
    if (pause <= 0)
        return 0;
    pauseSum += pause;
    return pause;
}

void CopyPacing::pauseOver(int written, qint64 elapsed)
{
    if (!paced || estimated || written != earlyChunks)
        return;
    estimated = true;
    // The early pauses are 1300 ms each, or shorter close to the end.
    estimate = (float(elapsed) - pauseSum) * float(size) / float(earlyChunks * chunk);
}
