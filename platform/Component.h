#pragma once
// The component base: an owner that frees what it owns, a name, and removal
// notification for components that refer to each other.
#include <string>
#include <vector>

#include "Events.h"
#include "Exceptions.h"

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

    // Design mode: the component is being edited in a form designer. A
    // component made with a designing owner starts in design mode.
    bool Designing() const { return designing_; }
    void SetDesigning(bool on) { designing_ = on; }
    bool Destroying() const { return destroying_; }

    // Asks for a Notification(this, opRemove) to `other` when this component goes.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

    // Told when a component owned by the same owner (or one that asked for
    // free notification) is inserted or removed. The base passes the news on
    // to every owned component.
    virtual void Notification(TComponent* component, TOperation operation);

protected:
    // Frees the owned components, the last first. A derived destructor calls
    // it when its controls must go before its own resources.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool designing_ = false;
    bool destroying_ = false;
};

// The class library's "as" cast: raises EInvalidCast when `obj` is not a T.
template <class T> T* As(TObject* obj) {
    if (!obj) return nullptr;
    if (auto* t = dynamic_cast<T*>(obj)) return t;
    throw EInvalidCast(SInvalidCast);
}
