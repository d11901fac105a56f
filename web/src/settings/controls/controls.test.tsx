import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Segmented, Slider, Swatches, SwitchRow } from '.';

afterEach(cleanup);

describe('shared controls', () => {
  it('Segmented presses the current value and reports the one pressed', () => {
    const onChange = vi.fn();
    render(
      <>
        <span id="l">Theme</span>
        <Segmented
          labelledBy="l"
          value="dusk"
          onChange={onChange}
          choices={[
            { value: 'dusk', label: 'Dusk' },
            { value: 'morning', label: 'Morning', describedBy: 'l' },
          ]}
        />
      </>,
    );
    expect(screen.getByRole('group', { name: 'Theme' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Dusk' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Morning' }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Morning' }));
    expect(onChange).toHaveBeenCalledWith('morning');
  });

  it('Swatches name every colour, letter the automatic one and keep the extra content', () => {
    const onChange = vi.fn();
    render(
      <Swatches
        labelledBy="x"
        value="#f2b66d"
        onChange={onChange}
        swatches={[
          { value: 'auto', name: 'Automatic' },
          { value: '#f2b66d', name: 'Amber' },
        ]}
      >
        <button type="button">Custom</button>
      </Swatches>,
    );
    const auto = screen.getByRole('button', { name: 'Automatic' });
    expect(auto.textContent).toBe('A');
    expect(auto.getAttribute('title')).toBe('Automatic');
    expect(screen.getByRole('button', { name: 'Amber' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(auto);
    expect(onChange).toHaveBeenCalledWith('auto');
    expect(screen.getByRole('button', { name: 'Custom' })).toBeTruthy();
  });

  it('Slider shows the value with its unit, steps by 1 unless told, and reports numbers', () => {
    const onChange = vi.fn();
    render(<Slider id="s" label="Blur" min={0} max={40} unit=" px" value={32} description="How soft." onChange={onChange} />);
    const input = screen.getByRole('slider', { name: 'Blur' });
    expect(input.getAttribute('aria-valuetext')).toBe('32 px');
    expect(input.getAttribute('step')).toBe('1');
    expect(screen.getByText('32 px')).toBeTruthy();
    expect(screen.getByText('How soft.').id).toBe(input.getAttribute('aria-describedby'));
    fireEvent.change(input, { target: { value: '12' } });
    expect(onChange).toHaveBeenCalledWith(12);
  });

  it('SwitchRow reports the opposite of its state', () => {
    const onChange = vi.fn();
    const { rerender } = render(<SwitchRow id="w" label="Weather" checked={false} onChange={onChange} />);
    const button = screen.getByRole('switch', { name: 'Weather' });
    expect(button.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(button);
    expect(onChange).toHaveBeenLastCalledWith(true);
    rerender(<SwitchRow id="w" label="Weather" checked onChange={onChange} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Weather' }));
    expect(onChange).toHaveBeenLastCalledWith(false);
  });
});
