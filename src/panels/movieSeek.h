#pragma once
// Seeks of the movie panel's playlist, its speed, fast forward by jumps on
// the panel's timer, and the skip buttons. One seek is in flight at a time:
// the newest that waited behind it goes next, and a resume waiting for the
// seeks plays on once none is left. A seek whose file the background job has
// not opened yet waits for it. Panel's thread only.
#include "panels/moviePresenter.h"
#include "panels/movieSpeed.h"
#include "playback/decoderInterface.h"

#include <vector>

// How a seek target found its file: the background job still opening the
// entry's files holds the playlist back, so the seek has to wait for it.
enum FileChoice : int { FILE_CHOICE_MADE = 0, FILE_CHOICE_NONE = -1, FILE_CHOICE_LATER = 1 };
// What became of a seek.
enum SeekOutcome : int { SEEK_ISSUED = 0, SEEK_QUEUED = 1, SEEK_DROPPED = -1 };

class KOV_CMovieSeek {
public:
    // What the seeks need of the panel.
    class Host {
    public:
        virtual ~Host() = default;
        // The current file's decoder, or null without a playlist.
        virtual KOV_IDecoder* CurrentDecoder() = 0;
        // Makes the file of ms (playlist time) current and gives the time in
        // that file to seek to.
        virtual FileChoice SelectFileAt(int ms, int* fileMs) = 0;
        // Starts (on) or ends the fast-play timer; ending it forgets the seeks.
        virtual void SetFastTimer(bool on) = 0;
        virtual void PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam) = 0;
    };

    KOV_CMovieSeek(Host& host, KOV_CMoviePresenter& presenter) : m_host(host), m_presenter(presenter) {}

    SeekOutcome SeekTo(int ms);
    // Shows the picture at ms, then plays on from it; the seeks waiting
    // behind the one in flight do not replay.
    void ResumeAt(int ms);
    // The current decoder answered the seek in flight.
    void Answered();
    // With no seek in flight: the newest queued seek goes out, and once none
    // is left a resume waiting for the seeks plays on.
    void IssueQueued();
    bool HasQueued() const { return !m_queue.empty(); }
    // A pause or a grab of the seek bar: the play does not go on after the seeks.
    void NoResume() { m_resumeAfterSeek = 0; }

    void ChangeSpeed(int faster);
    void OnFastTick(int tick, int jump);
    void Skip(int count, int direction);

    // A new current decoder: a seek the closed one had in flight never
    // answers and the seeks queued behind it go with it; seeks waiting for
    // the background job still go out once it is done.
    void DecoderChanged();
    // The fast-play timer ended: its jumps are not answered.
    void FastEnded();
    // The playlist closed.
    void Reset();

private:
    Host& m_host;
    KOV_CMoviePresenter& m_presenter;
    int m_inFlight = 0;
    std::vector<int> m_queue;   // behind the seek in flight, or waiting for the background job
    int m_resumeAfterSeek = 0;  // the play goes on once the seeks in flight and queued are done
    int m_skipBackTarget = 0;
    int m_skipForwardTarget = 0;
    int m_fastTarget = -1;  // -1: none; fast forward starts from the position
};
