#pragma once

#include "features/deskeditor/document/deskproject.h"

#include <QSet>

#include <memory>

namespace kiv {

// The selected notes of the editor: a set by object identity that keeps the order in which notes
// were added. It holds the notes it names, so a note removed from the project stays valid here
// until the selection lets it go. UI thread only.
class DeskSelection {
public:
    bool contains(const DeskNote* note) const { return m_lookup.contains(note); }
    bool contains(const std::shared_ptr<DeskNote>& note) const { return contains(note.get()); }
    bool isEmpty() const { return m_notes.isEmpty(); }
    int size() const { return static_cast<int>(m_notes.size()); }
    const DeskNotes& notes() const { return m_notes; }

    void add(const std::shared_ptr<DeskNote>& note) {
        if (!note || contains(note))
            return;
        m_notes.append(note);
        m_lookup.insert(note.get());
    }
    void remove(const std::shared_ptr<DeskNote>& note) {
        if (!note || !m_lookup.remove(note.get()))
            return;
        m_notes.removeOne(note);
    }
    void clear() {
        m_notes.clear();
        m_lookup.clear();
    }
    // Only `note` selected afterwards.
    void selectOnly(const std::shared_ptr<DeskNote>& note) {
        clear();
        add(note);
    }

private:
    DeskNotes m_notes;
    QSet<const DeskNote*> m_lookup;
};

} // namespace kiv
