function test_shows(ax, x, y, z, what)
  % Checks what a person sees in the axes ax after an example drew: one drawing in it, holding
  % exactly the points x, y, z (z empty for a 2-D drawing), and axis limits that take them all
  % in. A drawing whose data did not reach the screen keeps limits of its own (Octave's default
  % -1..1), which these points lie outside of.
  kids = get(ax, 'Children');
  test_check(numel(kids) == 1, sprintf('%s: one drawing in the axes, not %d', what, numel(kids)));
  names = {'XData', 'YData', 'ZData'};
  limits = {'XLim', 'YLim', 'ZLim'};
  values = {x, y, z};
  for k = 1:3
    if isempty(values{k}), continue; end
    v = double(values{k}(:));
    drawn = double(get(kids, names{k}));
    test_check(isequal(drawn(:), v), sprintf('%s: the drawing holds the points (%s)', what, names{k}));
    range = get(ax, limits{k});
    test_check(range(1) <= min(v) && range(2) >= max(v), ...
               sprintf('%s: %s [%g %g] takes in the points [%g %g]', what, limits{k}, ...
                       range(1), range(2), min(v), max(v)));
  end
end
