import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Volume } from '../../useLook';
import {
  OVERRIDE_EXPIRES_MS,
  confirmOverride,
  displayedVolume,
  keepOverride,
  steppedLevel,
  throttleDue,
  throttleFlush,
  throttlePush,
  volumeLevel,
  type Throttle,
  type ThrottleStep,
  type VolumeOverride,
} from '../views/playing';
import { setMute, setVolume } from './nowPlayingCommands';

export interface VolumeControl {
  volume: Volume | null; // the payload with the user's pending change over it
  grab: () => void;
  input: (level: number) => void;
  step: (steps: number) => void;
  toggleMute: () => void;
}

// Holds the user's volume change between the events that show it and the core's confirmation;
// handlers read and change it at once, so several wheel notches before a render add up.
class Control {
  private override: VolumeOverride | null = null;
  private payload: Volume | null = null;
  private throttle: Throttle = { lastSent: null, pending: null };
  private throttleTimer: ReturnType<typeof setTimeout> | undefined;
  private expiryTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  snapshot = () => this.override;

  heard = (volume: Volume | null) => {
    this.payload = volume;
    this.set(confirmOverride(this.override, volume));
  };

  grab = () => {
    if (this.available()) this.set({ ...this.base(), dragging: true });
  };

  release = () => {
    const override = this.override;
    if (!override?.dragging) return;
    if (override.level !== undefined) this.run(throttleFlush(override.level, performance.now()));
    this.set({ ...override, dragging: false });
  };

  input = (level: number) => this.setLevel(volumeLevel(level));

  step = (steps: number) => {
    // The last requested level is the override's: it is forgotten with it.
    const from = this.override?.level ?? volumeLevel(this.payload?.level);
    const level = steppedLevel(from, steps);
    if (level !== from) this.setLevel(level);
  };

  toggleMute = () => {
    if (!this.available()) return;
    const muted = !displayedVolume(this.payload, this.override)?.muted;
    this.set({ ...this.base(), muted });
    setMute(muted);
  };

  // The card went away: nothing more goes out, and nothing is left to expire.
  dispose = () => {
    clearTimeout(this.throttleTimer);
    this.throttle = { ...this.throttle, pending: null };
    this.set(null);
  };

  private available(): boolean {
    return this.payload?.available === true;
  }

  private base(): VolumeOverride {
    return this.override ?? { dragging: false };
  }

  private setLevel(level: number) {
    if (!this.available()) return;
    const next = { ...this.base(), level };
    // Moving the volume unmutes, and the core hears that first.
    if (displayedVolume(this.payload, this.override)?.muted) {
      next.muted = false;
      setMute(false);
    }
    this.set(next);
    this.run(throttlePush(this.throttle, level, performance.now()));
  }

  private run(step: ThrottleStep) {
    this.throttle = step.throttle;
    if (step.send !== null) setVolume(step.send);
    clearTimeout(this.throttleTimer);
    this.throttleTimer = undefined;
    if (step.waitMs !== null) {
      this.throttleTimer = setTimeout(() => this.run(throttleDue(this.throttle, performance.now())), step.waitMs);
    }
  }

  private set(next: VolumeOverride | null) {
    const kept = keepOverride(next);
    if (kept === this.override) return;
    this.override = kept;
    clearTimeout(this.expiryTimer);
    this.expiryTimer = undefined;
    if (kept && !kept.dragging) this.expiryTimer = setTimeout(() => this.set(null), OVERRIDE_EXPIRES_MS);
    for (const listener of this.listeners) listener();
  }
}

export function useVolumeControl(volume: Volume | null, live: boolean): VolumeControl {
  const [control] = useState(() => new Control());
  const override = useSyncExternalStore(control.subscribe, control.snapshot);

  useEffect(() => control.heard(volume), [control, volume]);

  // The layer gave the mouse back: a drag can't end with a pointer up any more.
  useEffect(() => {
    if (!live) control.release();
  }, [control, live]);

  useEffect(() => {
    const release = () => control.release();
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
      control.dispose();
    };
  }, [control]);

  return {
    volume: displayedVolume(volume, override),
    grab: control.grab,
    input: control.input,
    step: control.step,
    toggleMute: control.toggleMute,
  };
}
