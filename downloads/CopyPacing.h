#ifndef COPYPACING_H
#define COPYPACING_H

#include <QtGlobal>

// The pauses of a program copy onto a slow memory card: 1300 ms after each
// of the first five chunks written, then the time left until 900000 ms
// after the device checks began, less the writing time still expected,
// spread over the chunks still to copy. No pause runs past that moment;
// past it, or once a pause comes out at 0 or less, the copy runs at full
// speed.
class CopyPacing
{
public:
    CopyPacing(bool paced, qint64 size, int chunk);

    // After a chunk: the pause to take now in milliseconds, 0 for none.
    // written: chunks written by this copy; elapsed: its milliseconds so
    // far; sinceDetection: milliseconds since the device checks began.
    float pauseAfterChunk(int written, qint64 bytesCopied, qint64 elapsed, qint64 sinceDetection);
    // Once the pause is over: takes the write-time estimate after the fifth
    // chunk, from the copy's milliseconds at that moment.
    void pauseOver(int written, qint64 elapsed);

    static constexpr float earlyPause = 1300;
    static constexpr int earlyChunks = 5;
    static constexpr qint64 pacedUntil = 900000;

private:
    bool paced;
    qint64 size;
    int chunk;
    float lastPause;
    float pauseSum = 0;
    float estimate = 0;
    bool estimated = false;
};

#endif
