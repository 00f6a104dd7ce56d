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
    float pause = earlyPause;
    if (written > earlyChunks) {
        const float chunksLeft = float(size - bytesCopied) / float(chunk);
        const float timeLeft = float(pacedUntil - sinceDetection);
        const float writingSoFar = float(elapsed) - pauseSum;
        pause = (timeLeft - (estimate - writingSoFar)) / chunksLeft;
    }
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
    const float earlyPauses = earlyPause * earlyChunks;
    estimate = (float(elapsed) - earlyPauses) * float(size) / float(earlyChunks * chunk);
}
